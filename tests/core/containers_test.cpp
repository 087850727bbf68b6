/*
 * Tests the core containers through their memory layout and their behaviour. Vector, Matrix and
 * TextList keep their counts in a header just before the returned pointer, and the tests read
 * those counts back by raw byte offset; the Owned holders hand their blocks over on move or
 * release. The DynArray tests trace the capacities that appends and removes produce, the minimum
 * capacity, clear, and the alias pointer that follows the storage. The helpers read header bytes
 * and element lists without assuming alignment or capacity.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/containers.h"

namespace {

// memcpy copies the bytes out, so a header field can be read at any offset without reading it
// through a differently typed, possibly misaligned pointer.
int32_t int_at(const void* base, std::ptrdiff_t byte_offset) {
    int32_t value;
    std::memcpy(&value, static_cast<const char*>(base) + byte_offset, sizeof value);
    return value;
}

// Copies only the first count elements, not capacity, into a std::vector so whole contents compare
// in one EXPECT_EQ.
std::vector<int> int_items(const DynArray& a) {
    const int* items = dynarray_items<int>(a);
    return std::vector<int>(items, items + a.count);
}

// A DynArray holding 0 .. count-1, grown from the default capacity.
void fill_with_sequence(DynArray* a, int count) {
    dynarray_init(a, sizeof(int));
    for (int i = 0; i < count; ++i) dynarray_push(a, i);
}

}  // namespace

// ---- Vector -------------------------------------------------------------------

TEST(VectorLayout, CountSitsEightBytesBeforeElementZero) {
    // Zero length is included: the header still records 0, both the raw offset and vector_length
    // report it, and every element of vector_new is expected to read 0.0.
    for (uint32_t n : {0u, 1u, 3u, 17u}) {
        OwnedVector v(vector_new(n));
        EXPECT_EQ(int_at(v.get(), -8), static_cast<int32_t>(n));
        EXPECT_EQ(vector_length(v.get()), static_cast<int>(n));
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(v[i], 0.0) << "element " << i;
    }
    // Only the length of vector_alloc is checked, not its contents.
    OwnedVector raw(vector_alloc(5));
    EXPECT_EQ(raw.size(), 5);
}

TEST(VectorCopy, IsAnIndependentBlockOfTheSameLength) {
    OwnedVector source(vector_new(3));
    source[0] = 1.5;
    source[1] = -2.0;
    source[2] = 7.25;
    OwnedVector copy(vector_copy(source.get()));
    // The copy must be a separate block; the write to copy[1] below then shows the source is
    // untouched.
    ASSERT_NE(copy.get(), source.get());
    EXPECT_EQ(vector_length(copy.get()), 3);
    EXPECT_EQ(copy[0], 1.5);
    EXPECT_EQ(copy[1], -2.0);
    EXPECT_EQ(copy[2], 7.25);
    copy[1] = 99.0;
    EXPECT_EQ(source[1], -2.0);

    OwnedVector empty(vector_new(0));
    OwnedVector empty_copy(vector_copy(empty.get()));
    EXPECT_EQ(vector_length(empty_copy.get()), 0);
}

// A moved-from holder tests false; after release the holder also tests false and the caller owns
// the block, hence the explicit vector_free.
TEST(OwnedVector, MoveAndReleaseHandOverOwnership) {
    OwnedVector a(vector_new(2));
    double* raw = a.get();
    OwnedVector b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    Vector released = b.release();
    EXPECT_FALSE(b);
    EXPECT_EQ(released, raw);
    vector_free(released);
}

// ---- Matrix -------------------------------------------------------------------

TEST(MatrixLayout, CountsSitSixteenAndEightBytesBeforeRowZero) {
    // The header is two 8-byte slots holding int32 counts: rows at -16, columns at -8.
    OwnedMatrix m(matrix_new(3, 4));
    EXPECT_EQ(int_at(m.get(), -16), 3);
    EXPECT_EQ(int_at(m.get(), -8), 4);
    EXPECT_EQ(matrix_rows(m.get()), 3);
    EXPECT_EQ(matrix_cols(m.get()), 4);
    // every row is its own block; writing a full row stays inside it
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = 10.0 * i + j;
    // Distinct row pointers show separate rows, and m[2][3] = 10 * 2 + 3 = 23 shows the last
    // element of the last row was written in place.
    EXPECT_NE(m[0], m[1]);
    EXPECT_EQ(m[2][3], 23.0);

    // A matrix with no rows still keeps its column count.
    OwnedMatrix no_rows(matrix_new(0, 5));
    EXPECT_EQ(matrix_rows(no_rows.get()), 0);
    EXPECT_EQ(matrix_cols(no_rows.get()), 5);
}

TEST(MatrixCopy, PreservesShapeAndElementsInNewRows) {
    OwnedMatrix source(matrix_new(2, 3));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) source[i][j] = i - 0.5 * j;
    OwnedMatrix copy(matrix_copy(source.get()));
    EXPECT_EQ(copy.rows(), 2);
    EXPECT_EQ(copy.cols(), 3);
    for (int i = 0; i < 2; ++i) {
        // Row pointers must differ from the source's, so the copy is deep and shares no row.
        EXPECT_NE(copy[i], source[i]) << "row " << i << " is shared";
        for (int j = 0; j < 3; ++j) EXPECT_EQ(copy[i][j], source[i][j]);
    }
    copy[1][2] = 42.0;
    EXPECT_EQ(source[1][2], 0.0);

    OwnedMatrix empty(matrix_new(0, 3));
    OwnedMatrix empty_copy(matrix_copy(empty.get()));
    EXPECT_EQ(empty_copy.rows(), 0);
    EXPECT_EQ(empty_copy.cols(), 3);
}

// ---- Text list ----------------------------------------------------------------

TEST(TextListLayout, CountSitsInTheSecondHalfOfTheHeader) {
    // The count is the int32 4 bytes before slot 0, and new slots start null; slot 1 stays null
    // below, so the holder's release meets filled and null slots together.
    OwnedTextList list(textlist_new(3));
    EXPECT_EQ(int_at(list.get(), -4), 3);
    EXPECT_EQ(list.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i], nullptr);
    // the holder fills the slots with its own texts; the release frees them
    list.get()[0] = strdup("alpha");
    list.get()[2] = strdup("gamma");
    EXPECT_STREQ(list[0], "alpha");

    OwnedTextList empty(textlist_new(0));
    EXPECT_EQ(empty.size(), 0);
}

// ---- DynArray -----------------------------------------------------------------

TEST(DynArrayGrowth, CapacitiesFollowTheGrowthRule) {
    DynArray a;
    dynarray_init(&a, sizeof(int));
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(dynarray_append(&a, &i), static_cast<uint32_t>(i));
        capacities.push_back(a.capacity);
    }
    // With growth 60 these capacities fit new capacity = floor(count / 0.8) when an append finds
    // the array full: 1 -> floor(2 / 0.8) = 2, 3 -> floor(4 / 0.8) = 5, 7 -> floor(8 / 0.8) = 10,
    // 10 -> floor(11 / 0.8) = 13.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 5, 5, 7, 7, 10, 10, 10, 13}));
    dynarray_destroy(&a);
}

TEST(DynArrayGrowth, ReallocatesOnlyWhenFullAndKeepsTheElements) {
    DynArray a;
    dynarray_init(&a, sizeof(int));
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(a.min_capacity, 1u);
    EXPECT_EQ(a.growth, 60.0f);
    EXPECT_EQ(a.alias, nullptr);

    std::vector<uint32_t> reallocations;
    for (int i = 0; i < 29; ++i) {
        const uint32_t before = a.capacity;
        dynarray_push(&a, i * 3);
        if (a.capacity != before) {
            // Before append i the count is i, so any change of capacity must come from a full
            // array of capacity i.
            EXPECT_EQ(before, static_cast<uint32_t>(i)) << "grew while not full";
            reallocations.push_back(a.capacity);
        }
    }
    // The same rule continues past 13: 17, 22, 28, then floor(29 / 0.8) = 36.
    EXPECT_EQ(reallocations, (std::vector<uint32_t>{2, 3, 5, 7, 10, 13, 17, 22, 28, 36}));
    for (uint32_t i = 0; i < a.count; ++i) EXPECT_EQ(dynarray_at<int>(a, i), static_cast<int>(i) * 3);
    dynarray_destroy(&a);
}

// Capacity 0 is accepted at init; the first append must still make room, and gets exactly one
// slot.
TEST(DynArrayGrowth, ZeroCapacityArrayGrowsToOne) {
    DynArray a;
    dynarray_init_capacity(&a, sizeof(double), 0);
    EXPECT_EQ(a.capacity, 0u);
    const double x = 2.5;
    EXPECT_EQ(dynarray_append(&a, &x), 0u);
    EXPECT_EQ(a.capacity, 1u);
    EXPECT_EQ(dynarray_at<double>(a, 0), 2.5);
    dynarray_destroy(&a);
}

// dynarray_init takes both its starting and its minimum capacity from this global, so the other
// tests' traced capacities depend on it holding 1.
TEST(DynArrayGrowth, DefaultCapacitySettingIsUsedByInit) {
    EXPECT_EQ(dynarray_default_capacity, 1u);
    DynArray a;
    dynarray_init(&a, sizeof(int));
    EXPECT_EQ(a.capacity, dynarray_default_capacity);
    EXPECT_EQ(a.min_capacity, dynarray_default_capacity);
    dynarray_destroy(&a);
}

TEST(DynArrayGrowth, GrowthAboveOneHundredPercentStillKeepsEveryElement) {
    // g = 150 * 0.005 + 0.5 = 1.25: the rule alone would allocate fewer
    // slots than the elements in use, on growth and on shrinking.
    DynArray a;
    dynarray_init(&a, sizeof(int));
    a.growth = 150.0f;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(dynarray_push(&a, i), static_cast<uint32_t>(i));
        // Capacity must exceed the index just written, although floor(count / 1.25) is smaller
        // than count.
        ASSERT_GT(a.capacity, static_cast<uint32_t>(i));
    }
    while (a.count > 0) {
        dynarray_remove(&a, a.count - 1);
        // Removing from the end must never leave capacity below count or lose an element, even
        // where the shrink rule would undershoot.
        ASSERT_GE(a.capacity, a.count);
        for (uint32_t i = 0; i < a.count; ++i) ASSERT_EQ(dynarray_at<int>(a, i), static_cast<int>(i));
    }
    dynarray_destroy(&a);
}

// The gap is filled with the last element instead of shifting the rest, so one element at most
// moves and order is not kept.
TEST(DynArrayRemove, MovesTheLastElementIntoTheGap) {
    struct Case {
        std::vector<int> before;
        uint32_t index;
        std::vector<int> after;
    };
    const std::vector<Case> cases = {
        {{'a', 'b', 'c'}, 0, {'c', 'b'}},       // order not kept
        {{'a', 'b', 'c'}, 1, {'a', 'c'}},
        {{'a', 'b', 'c'}, 2, {'a', 'b'}},       // the last: nothing is copied
        {{'a', 'b', 'c'}, 3, {'a', 'b', 'c'}},  // index == count: ignored
        {{'a', 'b', 'c'}, 1000, {'a', 'b', 'c'}},
        {{}, 0, {}},                            // empty: ignored
        {{'a'}, 0, {}},
    };
    for (const Case& c : cases) {
        DynArray a;
        dynarray_init(&a, sizeof(int));
        for (int v : c.before) dynarray_push(&a, v);
        dynarray_remove(&a, c.index);
        EXPECT_EQ(int_items(a), c.after) << "removing index " << c.index << " of " << c.before.size();
        dynarray_destroy(&a);
    }
}

// The threshold is strict: 6 of 10 in use stays, 5 of 10 shrinks.
TEST(DynArrayShrink, ShrinksBelowSixtyPercentInUse) {
    // 8 appends from capacity 1 give capacity 10.
    DynArray a;
    fill_with_sequence(&a, 8);
    ASSERT_EQ(a.capacity, 10u);
    dynarray_remove(&a, a.count - 1);  // 7/10 in use
    dynarray_remove(&a, a.count - 1);  // 6/10: not below 60 %
    EXPECT_EQ(a.capacity, 10u);
    dynarray_remove(&a, a.count - 1);  // 5/10: 5 / 0.8 = 6.25
    EXPECT_EQ(a.capacity, 6u);
    EXPECT_EQ(int_items(a), (std::vector<int>{0, 1, 2, 3, 4}));
    dynarray_destroy(&a);
}

TEST(DynArrayShrink, SequenceWhileEmptyingAFullArray) {
    DynArray a;
    fill_with_sequence(&a, 29);
    ASSERT_EQ(a.capacity, 36u);
    std::vector<uint32_t> capacities;
    while (a.count > 0) {
        dynarray_remove(&a, 0);
        capacities.push_back(a.capacity);
    }
    // Traced from 36: counts 28 to 22 stay; 21 < 0.6 * 36 = 21.6 gives floor(21 / 0.8) = 26; then
    // 15 gives 18, 10 gives 12, 7 gives 8, 4 gives 5, 2 gives 2 and 1 gives 1; at 0 the minimum
    // capacity of 1 holds.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{36, 36, 36, 36, 36, 36, 36, 26, 26, 26, 26, 26, 26, 18, 18,
                                                 18, 18, 18, 12, 12, 12, 8, 8, 8, 5, 5, 2, 1, 1}));
    dynarray_destroy(&a);
}

// A starting capacity of 4 becomes the minimum: shrinking stops there instead of following
// floor(count / 0.8) down to 1 or 0.
TEST(DynArrayShrink, NeverBelowTheMinimumCapacity) {
    DynArray a;
    dynarray_init_capacity(&a, sizeof(int), 4);
    for (int i = 0; i < 8; ++i) dynarray_push(&a, i);
    ASSERT_EQ(a.capacity, 8u);  // 4 -> 6 -> 8
    while (a.count > 0) {
        dynarray_remove(&a, a.count - 1);
        EXPECT_GE(a.capacity, 4u);
    }
    EXPECT_EQ(a.capacity, 4u);
    dynarray_destroy(&a);
}

// Clear drops back to min_capacity instead of keeping 36 slots, and the one slot kept is enough
// for the next push, so items stays where it is.
TEST(DynArrayClear, ResetsToTheMinimumCapacity) {
    DynArray a;
    fill_with_sequence(&a, 29);
    ASSERT_EQ(a.capacity, 36u);
    dynarray_clear(&a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.capacity, 1u);
    const void* storage = a.items;
    EXPECT_EQ(dynarray_push(&a, 5), 0u);
    EXPECT_EQ(a.items, storage) << "the first append after a clear needs no reallocation";
    EXPECT_EQ(dynarray_at<int>(a, 0), 5);
    dynarray_destroy(&a);
}

// alias points at the caller's pointer, which must follow items through growth, shrinking and
// clear, and become null on destroy.
TEST(DynArrayAlias, MirrorsEveryMoveOfTheStorage) {
    DynArray a;
    dynarray_init(&a, sizeof(int));
    void* mirror = a.items;
    a.alias = &mirror;
    for (int i = 0; i < 8; ++i) {
        dynarray_push(&a, i);
        EXPECT_EQ(mirror, a.items) << "after append " << i;
    }
    dynarray_remove(&a, 0);
    dynarray_remove(&a, 0);
    // 8 pushes leave capacity 10; this removal brings count to 5, below 6, so capacity becomes
    // floor(5 / 0.8) = 6.
    dynarray_remove(&a, 0);  // shrinks
    EXPECT_EQ(a.capacity, 6u);
    EXPECT_EQ(mirror, a.items);
    dynarray_clear(&a);
    EXPECT_EQ(mirror, a.items);
    dynarray_destroy(&a);
    EXPECT_EQ(mirror, nullptr);
}

// An element of several fields with padding at its end checks that the size given at construction
// drives every copy and offset; 12 pushes cross several reallocations, and each field must come
// through them intact.
TEST(DynArrayElements, AreCopiedBytewiseWhateverTheirSize) {
    struct Wide {
        double x, y;
        char tag[13];
    };
    ScopedDynArray a(sizeof(Wide));
    for (int i = 0; i < 12; ++i) {
        Wide w{i * 1.0, -i * 2.0, {}};
        std::snprintf(w.tag, sizeof w.tag, "item%d", i);
        EXPECT_EQ(dynarray_push(a.get(), w), static_cast<uint32_t>(i));
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        const Wide& w = dynarray_at<Wide>(*a, i);
        EXPECT_EQ(w.x, i * 1.0);
        EXPECT_EQ(w.y, -(i * 2.0));
        EXPECT_EQ(std::string(w.tag), "item" + std::to_string(i));
    }
}
