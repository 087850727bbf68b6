// Length-prefixed vectors, matrices and text lists, and the growable array.
//
// The layouts are part of the program's contract: a Vector is a pointer to
// element 0 of a heap block whose first 8-byte slot holds the element count;
// a Matrix is a pointer to row pointer 0 with the row and column counts in
// the two 8-byte slots in front of it; a text list is laid out like a Vector
// of text pointers with its count in the second half of the header slot.
//
// The raw operations (vector_new, matrix_free, ...) keep the C layouts.  The
// Owned* handles below wrap them so that C++ code around them cannot leak or
// double-free: each handle's destructor performs the matching release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

using Vector = double*;
using Matrix = double**;
using TextList = char**;

// ---- Vector -------------------------------------------------------------
Vector vector_new(uint32_t n);    // n elements, all 0.0
Vector vector_alloc(uint32_t n);  // n elements, contents undefined
Vector vector_copy(const double* v);
int vector_length(const double* v);
void vector_free(Vector v);

// ---- Matrix -------------------------------------------------------------
Matrix matrix_new(int rows, int cols);  // contents undefined
Matrix matrix_copy(const double* const* a);
int matrix_rows(const double* const* a);
int matrix_cols(const double* const* a);
void matrix_free(Matrix a);

// ---- Text list ------------------------------------------------------------
// new list of n empty slots (element pointers set to nullptr)
TextList textlist_new(uint32_t n);
int textlist_length(const char* const* list);
void textlist_free(TextList list);  // releases every text, then the block

// ---- DynArray -------------------------------------------------------------
struct DynArray {
    void* items;          // storage for `capacity` elements
    void** alias;         // optional mirror of `items`; empty everywhere here
    uint32_t count;       // elements in use
    uint32_t capacity;    // elements the storage holds
    uint32_t min_capacity;  // capacity at creation; floor for shrinking
    uint32_t elem_size;   // bytes per element
    float growth;         // growth percentage; 60 everywhere
};

// Initial capacity of every DynArray made by dynarray_init.
inline constexpr uint32_t dynarray_default_capacity = 1;

void dynarray_init(DynArray* array, uint32_t elem_size);
// Same, with an explicit initial capacity (used where a caller needs a
// capacity other than the default, e.g. tests of the growth rule).
void dynarray_init_capacity(DynArray* array, uint32_t elem_size, uint32_t capacity);
uint32_t dynarray_append(DynArray* array, const void* element);
void dynarray_remove(DynArray* array, uint32_t index);
void dynarray_clear(DynArray* array);
void dynarray_destroy(DynArray* array);

template <class T>
inline T* dynarray_items(const DynArray& array) {
    return static_cast<T*>(array.items);
}
template <class T>
inline T& dynarray_at(const DynArray& array, uint32_t index) {
    return static_cast<T*>(array.items)[index];
}
template <class T>
inline uint32_t dynarray_push(DynArray* array, const T& element) {
    return dynarray_append(array, &element);
}

// ---- Owning handles -----------------------------------------------------
// Move-only owners.  get() lends the raw handle, release() hands ownership
// back to the caller (e.g. to return a Vector to a routine's caller).

class OwnedVector {
public:
    OwnedVector() = default;
    explicit OwnedVector(Vector v) : v_(v) {}
    OwnedVector(const OwnedVector&) = delete;
    OwnedVector& operator=(const OwnedVector&) = delete;
    OwnedVector(OwnedVector&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
    OwnedVector& operator=(OwnedVector&& o) noexcept {
        if (this != &o) reset(std::exchange(o.v_, nullptr));
        return *this;
    }
    ~OwnedVector() { reset(); }

    void reset(Vector v = nullptr) {
        if (v_) vector_free(v_);
        v_ = v;
    }
    Vector get() const { return v_; }
    Vector release() { return std::exchange(v_, nullptr); }
    int size() const { return vector_length(v_); }
    double& operator[](std::size_t i) const { return v_[i]; }
    explicit operator bool() const { return v_ != nullptr; }

private:
    Vector v_ = nullptr;
};

class OwnedMatrix {
public:
    OwnedMatrix() = default;
    explicit OwnedMatrix(Matrix m) : m_(m) {}
    OwnedMatrix(const OwnedMatrix&) = delete;
    OwnedMatrix& operator=(const OwnedMatrix&) = delete;
    OwnedMatrix(OwnedMatrix&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    OwnedMatrix& operator=(OwnedMatrix&& o) noexcept {
        if (this != &o) reset(std::exchange(o.m_, nullptr));
        return *this;
    }
    ~OwnedMatrix() { reset(); }

    void reset(Matrix m = nullptr) {
        if (m_) matrix_free(m_);
        m_ = m;
    }
    Matrix get() const { return m_; }
    Matrix release() { return std::exchange(m_, nullptr); }
    int rows() const { return matrix_rows(m_); }
    int cols() const { return matrix_cols(m_); }
    double* operator[](std::size_t i) const { return m_[i]; }
    explicit operator bool() const { return m_ != nullptr; }

private:
    Matrix m_ = nullptr;
};

class OwnedTextList {
public:
    OwnedTextList() = default;
    explicit OwnedTextList(TextList t) : t_(t) {}
    OwnedTextList(const OwnedTextList&) = delete;
    OwnedTextList& operator=(const OwnedTextList&) = delete;
    OwnedTextList(OwnedTextList&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
    OwnedTextList& operator=(OwnedTextList&& o) noexcept {
        if (this != &o) reset(std::exchange(o.t_, nullptr));
        return *this;
    }
    ~OwnedTextList() { reset(); }

    void reset(TextList t = nullptr) {
        if (t_) textlist_free(t_);
        t_ = t;
    }
    TextList get() const { return t_; }
    TextList release() { return std::exchange(t_, nullptr); }
    int size() const { return textlist_length(t_); }
    const char* operator[](std::size_t i) const { return t_[i]; }

private:
    TextList t_ = nullptr;
};

// A DynArray that releases its storage on scope exit.  For arrays whose
// elements own further storage, the holder releases that first (see the
// magnet and goal-field owners).
class ScopedDynArray {
public:
    explicit ScopedDynArray(uint32_t elem_size) { dynarray_init(&array_, elem_size); }
    ScopedDynArray(const ScopedDynArray&) = delete;
    ScopedDynArray& operator=(const ScopedDynArray&) = delete;
    ~ScopedDynArray() { dynarray_destroy(&array_); }

    DynArray* get() { return &array_; }
    const DynArray& operator*() const { return array_; }
    const DynArray* operator->() const { return &array_; }

private:
    DynArray array_{};
};
