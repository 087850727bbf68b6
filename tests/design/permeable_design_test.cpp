// Designs with permeable blocks: the request is met by the field at mu_r, as
// a finer field solution of the designed ring confirms, and the working
// points are checked against the coercivity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.h"
#include "design/design.h"
#include "magnet/permeable.h"

namespace {

constexpr int kOrders = 20;

struct PermeableCase {
    const char* label;
    HalbachSpec spec;
    double quad;  // T/m wanted
    double mur;
    double unwanted_units = 0.5;  // bound on the unwanted harmonics' discretisation error
    double strength = 1e-4;       // bound on the reported gradient's relative error
};

struct PermeableDesign {
    explicit PermeableDesign(const PermeableCase& c, double hcj = 0.0, std::vector<std::string>* warnings = nullptr)
        : wanted_normal(vector_new(kOrders)), wanted_skew(vector_new(kOrders)), normal(vector_alloc(kOrders)),
          skew(vector_alloc(kOrders)) {
        wanted_normal[1] = c.quad;
        const MultipoleGoal goal{MultipoleGoal_field, Point{0.0, 0.0}, 0.02, wanted_normal.get(), wanted_skew.get()};
        const DesignSettings settings{
            .geometry = {.spec = c.spec},
            .sink = [warnings](MessageKind kind, const char*, const std::string& text) {
                if (warnings && kind == MessageKind::warning) warnings->push_back(text);
            },
            .mur = c.mur,
            .hcj = hcj,
        };
        Magnet designed{};
        summary = halbach_design_run(goal, settings, nullptr, &designed, normal.get(), skew.get());
        magnet = OwnedMagnet(designed);
    }
    OwnedVector wanted_normal, wanted_skew, normal, skew;
    OwnedMagnet magnet;
    DesignSummary summary;
};

// Harmonics (T at 20 mm) of the magnet's blocks at mu_r, with the cell
// division given.
void harmonics_at(const Magnet& magnet, double mur, int cells, double* normal, double* skew) {
    const PermeableResult solution = Magnet_permeable(magnet, PermeableOptions{.mur = mur, .cells_per_side = cells});
    const OwnedVector n(vector_alloc(kOrders)), s(vector_alloc(kOrders));
    Magnet_harmonics(*solution.magnet, Point{0, 0}, 0.02, n.get(), s.get());
    for (int k = 0; k < kOrders; ++k) {
        normal[k] = n[k];
        skew[k] = s[k];
    }
}

}  // namespace

// The designed ring, solved again with twice finer cells (an independent
// check of the field the design was judged on), has the wanted gradient
// within 0.05 % and every other harmonic within 0.5 units of what the design
// reports; at mu_r = 1 the same blocks are about (mu_r - 1) / 2 stronger,
// which is what the design made up for.  Where blocks face each other across
// an open midplane the field is singular at their corners and the default
// cells leave about 1 unit on the 8-pole (magnet/permeable.h).
TEST(PermeableDesign, MeetsTheRequestWithTheFieldAtMur) {
    const PermeableCase cases[] = {
        {"default quadrupole", HalbachSpec{.R = 0.03}, 30.0, 1.05},
        {"open midplane", HalbachSpec{.R = 0.03, .halfoff = 1, .removeadjacent = 1, .ymidplane = 0.003}, 30.0, 1.05,
         1.5, 5e-4},
        {"stiffer material", HalbachSpec{.R = 0.03}, 30.0, 1.2},
    };
    for (const PermeableCase& c : cases) {
        SCOPED_TRACE(c.label);
        const PermeableDesign design(c);
        EXPECT_TRUE(design.summary.converged) << design.summary.message;
        EXPECT_GE(design.summary.passes.size(), 2u);
        EXPECT_EQ(design.summary.mur, c.mur);

        const double wanted = c.quad * 0.02;  // T at 20 mm
        const double unit = 1e-4 * wanted;
        EXPECT_NEAR(design.normal[1], wanted, c.strength * wanted);

        double fine_normal[kOrders], fine_skew[kOrders];
        harmonics_at(*design.magnet, c.mur, 12, fine_normal, fine_skew);
        EXPECT_NEAR(fine_normal[1], wanted, 5e-4 * wanted);
        for (int k = 0; k < kOrders; ++k) {
            if (k == 1) continue;
            EXPECT_NEAR(fine_normal[k], design.normal[k], c.unwanted_units * unit) << "order " << k + 1;
            EXPECT_NEAR(fine_skew[k], design.skew[k], c.unwanted_units * unit) << "order " << k + 1;
        }

        if (c.spec.ymidplane == 0) {
            double vacuum_normal[kOrders], vacuum_skew[kOrders];
            harmonics_at(*design.magnet, 1.0, 4, vacuum_normal, vacuum_skew);
            EXPECT_NEAR(vacuum_normal[1] / wanted - 1, (c.mur - 1) / 2, 0.3 * (c.mur - 1) / 2);
        }
    }
}

TEST(PermeableDesign, WorkingPointsAreCheckedAgainstTheCoercivity) {
    const PermeableCase quad{"default quadrupole", HalbachSpec{.R = 0.03}, 30.0, 1.05};
    std::vector<std::string> warnings;
    const PermeableDesign strict(quad, 900.0, &warnings);
    ASSERT_EQ(strict.summary.working_points.size(), Magnet_poly_count(*strict.magnet));
    ASSERT_FALSE(strict.summary.below_coercivity.empty());
    ASSERT_EQ(warnings.size(), strict.summary.below_coercivity.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const int block = strict.summary.below_coercivity[i];
        EXPECT_LT(strict.summary.working_points[block].lowest_h, -900.0);
        EXPECT_EQ(warnings[i].rfind("Block " + std::to_string(block + 1) + " (index " + std::to_string(block) +
                                        " counting from 0): lowest working point H = ",
                                    0),
                  0u)
            << warnings[i];
        EXPECT_NE(warnings[i].find("below -hcj = -900 kA/m"), std::string::npos) << warnings[i];
    }
    // Every block of a quadrupole ring works against its own field: H along
    // the easy axis is negative, of the order of Br / mu0 / 2 (426 kA/m for
    // 1.07 T) to twice that where blocks meet.
    for (const BlockWorkingPoint& point : strict.summary.working_points) {
        EXPECT_LT(point.lowest_h, -300.0);
        EXPECT_GT(point.lowest_h, -2000.0);
    }

    warnings.clear();
    const PermeableDesign lenient(quad, 5000.0, &warnings);
    EXPECT_TRUE(lenient.summary.below_coercivity.empty());
    EXPECT_TRUE(warnings.empty());

    // At mu_r = 1 without a coercivity no working point is worked out.
    const PermeableDesign plain({"vacuum", HalbachSpec{.R = 0.03}, 30.0, 1.0});
    EXPECT_TRUE(plain.summary.working_points.empty());
    EXPECT_TRUE(plain.summary.passes.empty());
}

TEST(PermeableDesign, RefusesBadMaterialSettings) {
    for (const auto& [mur, hcj] : {std::pair{0.0, 0.0}, {-1.05, 0.0}, {NAN, 0.0}, {1.05, -10.0}}) {
        EXPECT_THROW(PermeableDesign({"bad", HalbachSpec{.R = 0.03}, 30.0, mur}, hcj), WedgeoptError)
            << mur << " " << hcj;
    }
}
