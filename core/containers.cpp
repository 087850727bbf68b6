/*
 * Implements the length-prefixed layouts declared in the header plus the growable array. Every
 * allocation goes through checked_malloc, so a failure throws std::bad_alloc instead of returning
 * null. Vector, matrix and text-list handles point past their header, so every length query and
 * release first steps back to the block start. A DynArray grows by dividing its count by the
 * growth factor and shrinks when occupancy falls below the growth percentage; each storage move
 * rewrites the optional alias.
 */
#include "core/containers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>


namespace {

// Allocation failure is reported as std::bad_alloc, never as a null
// pointer to dereference; the command line turns it into "Out of memory".
void* checked_malloc(std::size_t bytes) {
    // malloc(0) may legally return null; asking for at least one byte means a null result can only
    // mean failure.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

// The header takes one 8-byte slot, the same stride as a double, so element 0 directly follows it.
constexpr std::size_t kSlot = 8;  // bytes of one header slot

// Element 0 sits one slot past the block start; the count is the int32 at the start of that slot.
int32_t* vector_header(const double* v) {
    return reinterpret_cast<int32_t*>(const_cast<char*>(reinterpret_cast<const char*>(v)) - kSlot);
}

}  // namespace

// ---- Vector -------------------------------------------------------------

Vector vector_alloc(uint32_t n) {
    // One header slot plus n element slots; for example, n = 3 allocates 32 bytes.
    const uint32_t slots = n + 1u;  // unsigned 32-bit, as the layout demands
    char* block = static_cast<char*>(checked_malloc(static_cast<std::size_t>(slots) * kSlot));
    // Only the first four header bytes are written, so the rest of the header slot is left
    // uninitialised.
    int32_t count = static_cast<int32_t>(n);
    std::memcpy(block, &count, sizeof count);
    return reinterpret_cast<double*>(block + kSlot);
}

Vector vector_new(uint32_t n) {
    Vector v = vector_alloc(n);
    // vector_alloc leaves the elements undefined, so each one is set here.
    for (uint32_t i = 0; i < n; ++i) v[i] = 0.0;
    return v;
}

int vector_length(const double* v) { return *vector_header(v); }

Vector vector_copy(const double* v) {
    const uint32_t n = static_cast<uint32_t>(vector_length(v));
    // The count slot plus n elements; for example, n = 2 gives 24 bytes.
    const std::size_t bytes = (static_cast<std::size_t>(n) + 1) * kSlot;
    char* block = static_cast<char*>(checked_malloc(bytes));
    // the header slot is copied whole; its second half may be uninitialised
    // in the source, so copy the count explicitly and the elements after it
    std::memset(block, 0, kSlot);
    int32_t count = static_cast<int32_t>(n);
    std::memcpy(block, &count, sizeof count);
    std::memcpy(block + kSlot, v, static_cast<std::size_t>(n) * kSlot);
    return reinterpret_cast<double*>(block + kSlot);
}

void vector_free(Vector v) {
    // A null vector is accepted; free needs the block start, one slot before element 0.
    if (v) std::free(reinterpret_cast<char*>(v) - kSlot);
}

// ---- Matrix -------------------------------------------------------------

namespace {
// The row and column counts occupy the two slots before row pointer 0.
char* matrix_block(const double* const* a) {
    return reinterpret_cast<char*>(const_cast<double**>(a)) - 2 * kSlot;
}
}  // namespace

int matrix_rows(const double* const* a) {
    int32_t rows;
    std::memcpy(&rows, matrix_block(a), sizeof rows);
    return rows;
}

int matrix_cols(const double* const* a) {
    int32_t cols;
    std::memcpy(&cols, matrix_block(a) + kSlot, sizeof cols);
    return cols;
}

Matrix matrix_new(int rows, int cols) {
    // The block holds two count slots followed by one pointer per row; negative rows give no row
    // pointers, so rows = 3 gives 40 bytes.
    const std::size_t header = (static_cast<std::size_t>(rows < 0 ? 0 : rows) + 2) * kSlot;
    char* block = static_cast<char*>(checked_malloc(header));
    // Both count slots are zeroed first, so their unused halves are defined when matrix_copy
    // copies them whole.
    std::memset(block, 0, 2 * kSlot);
    int32_t r = rows, c = cols;
    std::memcpy(block, &r, sizeof r);
    std::memcpy(block + kSlot, &c, sizeof c);
    Matrix m = reinterpret_cast<Matrix>(block + 2 * kSlot);
    const std::size_t row_bytes = static_cast<std::size_t>(cols < 0 ? 0 : cols) * sizeof(double);
    // Each row is a separate allocation, released by matrix_free before the pointer block.
    for (int i = rows - 1; i >= 0; --i) m[i] = static_cast<double*>(checked_malloc(row_bytes));
    return m;
}

Matrix matrix_copy(const double* const* a) {
    const int rows = matrix_rows(a);
    const int cols = matrix_cols(a);
    const std::size_t header = (static_cast<std::size_t>(rows < 0 ? 0 : rows) + 2) * kSlot;
    char* block = static_cast<char*>(checked_malloc(header));
    // Copies both count slots byte for byte, including their zeroed halves.
    std::memcpy(block, matrix_block(a), 2 * kSlot);
    Matrix m = reinterpret_cast<Matrix>(block + 2 * kSlot);
    const std::size_t row_bytes = static_cast<std::size_t>(cols < 0 ? 0 : cols) * sizeof(double);
    for (int i = rows - 1; i >= 0; --i) {
        m[i] = static_cast<double*>(checked_malloc(row_bytes));
        // With zero columns there is nothing to copy.
        if (row_bytes) std::memcpy(m[i], a[i], row_bytes);
    }
    return m;
}

void matrix_free(Matrix a) {
    if (!a) return;
    // The row count comes from the header, so the header must still be intact when rows are freed.
    for (int i = matrix_rows(a) - 1; i >= 0; --i) std::free(a[i]);
    std::free(matrix_block(a));
}

// ---- Text list ------------------------------------------------------------

TextList textlist_new(uint32_t n) {
    const uint32_t slots = n + 1u;
    char* block = static_cast<char*>(checked_malloc(static_cast<std::size_t>(slots) * kSlot));
    std::memset(block, 0, kSlot);
    int32_t count = static_cast<int32_t>(n);
    // The count goes in bytes 4 to 7; bytes 0 to 3 stay zero from the memset.
    std::memcpy(block + 4, &count, sizeof count);  // count in the second half
    TextList list = reinterpret_cast<TextList>(block + kSlot);
    // Null slots let textlist_free pass every slot to free, including ones never filled.
    for (uint32_t i = 0; i < n; ++i) list[i] = nullptr;
    return list;
}

int textlist_length(const char* const* list) {
    int32_t count;
    std::memcpy(&count, reinterpret_cast<const char*>(list) - kSlot + 4, sizeof count);
    return count;
}

void textlist_free(TextList list) {
    if (!list) return;
    const int n = textlist_length(list);
    // Each text is released with free, so texts stored in the list must come from malloc-family
    // allocation.
    for (int i = 0; i < n; ++i) std::free(list[i]);
    std::free(reinterpret_cast<char*>(list) - kSlot);
}

// ---- DynArray -------------------------------------------------------------

namespace {

// g = growth * 0.005 + 0.5: 0.8 for the growth setting 60 used everywhere.
double growth_factor(const DynArray* a) { return static_cast<double>(a->growth) * 0.005 + 0.5; }

// Only the count elements in use are copied into the new storage; the alias, if set, is repointed
// so its mirror follows the move.
void dynarray_move_storage(DynArray* a, uint32_t new_capacity) {
    void* storage = checked_malloc(static_cast<std::size_t>(new_capacity) * a->elem_size);
    if (a->count) std::memcpy(storage, a->items, static_cast<std::size_t>(a->count) * a->elem_size);
    std::free(a->items);
    a->items = storage;
    a->capacity = new_capacity;
    if (a->alias) *a->alias = storage;
}

}  // namespace

void dynarray_init_capacity(DynArray* array, uint32_t elem_size, uint32_t capacity) {
    array->alias = nullptr;
    array->count = 0;
    array->capacity = capacity;
    array->min_capacity = capacity;
    array->elem_size = elem_size;
    array->growth = 60.0f;
    // The growth setting is always 60 here, whatever the caller passes, which gives a factor g of
    // 0.8.
    array->items = checked_malloc(static_cast<std::size_t>(capacity) * elem_size);
}

void dynarray_init(DynArray* array, uint32_t elem_size) {
    dynarray_init_capacity(array, elem_size, dynarray_default_capacity);
}

uint32_t dynarray_append(DynArray* array, const void* element) {
    if (array->count >= array->capacity) {
        // With g = 0.8, starting from capacity 1, successive growths give capacities 2 ((1+1)/0.8
        // = 2.5), 3 (3/0.8 = 3.75), 5 and 7.
        const double grown = (array->count + 1.0) / growth_factor(array);
        uint32_t capacity = static_cast<uint32_t>(grown);
        // A growth setting above 100 % would make g > 1 and the rule give no
        // room for the new element: always leave space for at least one.
        if (capacity <= array->count) capacity = array->count + 1;
        dynarray_move_storage(array, capacity);
    }
    const uint32_t index = array->count;
    std::memcpy(static_cast<char*>(array->items) + static_cast<std::size_t>(index) * array->elem_size,
                element, array->elem_size);
    array->count = index + 1;
    return index;
}

void dynarray_remove(DynArray* array, uint32_t index) {
    if (array->count == 0) return;
    const uint32_t last = array->count - 1;
    // An out-of-range index is ignored without any report.
    if (index > last) return;
    // The last element moves into the gap, so the order of the remaining elements is not kept.
    if (index < last) {
        char* base = static_cast<char*>(array->items);
        std::memcpy(base + static_cast<std::size_t>(index) * array->elem_size,
                    base + static_cast<std::size_t>(last) * array->elem_size, array->elem_size);
    }
    array->count = last;

    // Shrink when fewer than growth% of the slots are in use.
    const float used = static_cast<float>(array->count) / static_cast<float>(array->capacity);
    // Shrinks when occupancy falls below 60 %; for example, capacity 7 with count 4 gives 0.57, so
    // the new capacity is 4/0.8 = 5.
    if (static_cast<double>(array->growth) * 0.01 > static_cast<double>(used) && array->capacity > array->min_capacity) {
        uint32_t shrunk = static_cast<uint32_t>(array->count / growth_factor(array));
        // Never shrinks below the capacity the array was created with.
        if (shrunk < array->min_capacity) shrunk = array->min_capacity;
        if (shrunk < array->count) shrunk = array->count;  // never drop elements in use (g > 1)
        dynarray_move_storage(array, shrunk);
    }
}

void dynarray_clear(DynArray* array) {
    std::free(array->items);
    array->count = 0;
    // Clearing drops the old storage and returns to the creation capacity, repointing the alias
    // too.
    array->capacity = array->min_capacity;
    array->items = checked_malloc(static_cast<std::size_t>(array->min_capacity) * array->elem_size);
    if (array->alias) *array->alias = array->items;
}

void dynarray_destroy(DynArray* array) {
    // After destroy, the array has no storage and a capacity of 0, and the alias no longer points
    // at freed memory.
    if (array->alias) *array->alias = nullptr;
    std::free(array->items);
    array->items = nullptr;
    array->count = 0;
    array->capacity = 0;
}
