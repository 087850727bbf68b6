/*
 * Checks that order n maps to 2n poles, and that the names run dipole through dodecapole by their
 * own words and from the 14-pole on fall back to the pole count.
 */
#include "magnet/multipole_names.h"

#include <gtest/gtest.h>

namespace {

TEST(MultipoleNames, OrderOneIsTheDipoleAndHigherOnesCountPoles) {
    const struct {
        int order;
        int poles;
        const char* name;
    } cases[] = {{1, 2, "dipole"},   {2, 4, "quadrupole"},  {3, 6, "sextupole"}, {4, 8, "octupole"},
                 {5, 10, "decapole"}, {6, 12, "dodecapole"}, {7, 14, "14-pole"},  {20, 40, "40-pole"}};
    for (const auto& c : cases) {
        EXPECT_EQ(multipole_poles(c.order), c.poles) << c.order;
        EXPECT_EQ(multipole_name(c.order), c.name) << c.order;
    }
}

}  // namespace
