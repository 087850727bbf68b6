#include <gtest/gtest.h>

#include "core/containers.h"

TEST(DynArrayGrowth, CapacitiesFollowTheGrowthRule) {
    DynArray a;
    dynarray_init(&a, sizeof(int));
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(dynarray_append(&a, &i), static_cast<uint32_t>(i));
        capacities.push_back(a.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 5, 5, 7, 7, 10, 10, 10, 13}));
    dynarray_destroy(&a);
}
