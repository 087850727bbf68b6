/*
 * Checks how Magnet_harmonics_FL2 turns a magnet, built from the parameter vector by the context's
 * builder, into residuals. Each goal circle gets a block of 40 values: normal and skew interleaved
 * over 20 orders, each the magnet's harmonic at the circle minus the wanted coefficient. A square
 * magnet and an empty one serve as builders, and Circles owns the goal list they are judged
 * against. The last two tests run under ReportCapture, so fatal reports arrive as FatalReport
 * exceptions whose text and source are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "design/objective.h"
#include "support/report_capture.h"

namespace {

// Builds one clockwise 10 mm square at (20 mm, 5 mm) whose remanence is the
// first parameter pair: a magnet with every harmonic order present.
Magnet* square_builder(Magnet* output, const double* params, const void* = nullptr) {
    *output = Magnet_init();
    // Zero-initialised so that only the remanence and the vertex list carry values.
    PolyBlock block{};
    block.Bx = params[0];
    block.By = params[1];
    dynarray_init(&block.vertices, sizeof(Point));
    for (const Point p : {Point{0.015, 0.0}, Point{0.015, 0.01}, Point{0.025, 0.01}, Point{0.025, 0.0}})
        dynarray_push(&block.vertices, p);
    dynarray_push(&output->polys, block);
    return output;
}

// With no blocks every harmonic is zero, so each residual is just the negated wanted term.
Magnet* empty_builder(Magnet* output, const double*, const void* = nullptr) {
    *output = Magnet_init();
    return output;
}

// Goal circles with the given coefficient counts, centres along x.
struct Circles {
    explicit Circles(const std::vector<int>& counts, double radius = 0.004) : fields(make(counts, radius)) {}
    static GoalFields make(const std::vector<int>& counts, double radius) {
        GoalFields list;
        dynarray_init(&list, sizeof(MultipoleGoal));
        for (size_t i = 0; i < counts.size(); ++i) {
            // Centres are 2 mm apart (circle 2 sits at x = 4 mm), all with the same radius, 4 mm
            // by default.
            MultipoleGoal goal{MultipoleGoal_field, Point{0.002 * static_cast<double>(i), 0.0}, radius,
                               vector_new(static_cast<uint32_t>(counts[i])),
                               vector_new(static_cast<uint32_t>(counts[i]))};
            for (int k = 0; k < counts[i]; ++k) {
                // The 10 per circle keeps the circles apart: circle 1 wants 11 at order 0 and 12
                // at order 1, so a block written to the wrong slot fails.
                goal.normal[k] = 1.0 + k + 10.0 * static_cast<double>(i);
                goal.skew[k] = -0.5 * (k + 1);
            }
            dynarray_push(&list, goal);
        }
        return list;
    }
    OwnedGoalFields fields;
};

}  // namespace

TEST(Objective, ResidualsAreHarmonicsMinusWantedFieldPerOrder) {
    Circles circles({2});
    HarmonicsContext context{*circles.fields, square_builder, nullptr};
    const double params[2] = {0.3, 1.0};
    // The 123 filler would show through in any slot the call leaves unwritten; 40 is 20 orders
    // times two for the single circle.
    std::vector<double> residuals(40, 123.0);
    Magnet_harmonics_FL2(params, 2, residuals.data(), 40, &context);

    Magnet built;
    square_builder(&built, params);
    const OwnedMagnet magnet(built);
    const OwnedVector normal(vector_new(20));
    const OwnedVector skew(vector_new(20));
    const MultipoleGoal& goal = circles.fields[0];
    // Computed independently at the goal's centre and radius, giving the reference the residuals
    // must match.
    Magnet_harmonics(*magnet, goal.gfc, goal.gfr, normal.get(), skew.get());

    const double r = goal.gfr;
    EXPECT_DOUBLE_EQ(residuals[0], normal[0] - goal.normal[0]);
    EXPECT_DOUBLE_EQ(residuals[1], skew[0] - goal.skew[0]);
    // At order 1 the wanted coefficient is multiplied by the circle radius before it is
    // subtracted; at order 0 it is not.
    EXPECT_DOUBLE_EQ(residuals[2], normal[1] - goal.normal[1] * r);
    EXPECT_DOUBLE_EQ(residuals[3], skew[1] - goal.skew[1] * r);
    for (int k = 2; k < 20; ++k) {
        // Exact equality holds because, past the two wanted orders, nothing is subtracted.
        EXPECT_EQ(residuals[2 * k], normal[k]) << k;
        EXPECT_EQ(residuals[2 * k + 1], skew[k]) << k;
    }
    EXPECT_NE(residuals[38], 0.0);  // the square has harmonics of every order
}

TEST(Objective, EachCircleFillsItsOwnBlockOfResiduals) {
    Circles circles({2, 2, 2, 2, 2});
    HarmonicsContext context{*circles.fields, empty_builder, nullptr};
    std::vector<double> residuals(200, 123.0);
    // A null parameter array with count 0 is enough, since empty_builder never reads it.
    Magnet_harmonics_FL2(nullptr, 0, residuals.data(), 200, &context);
    for (int i = 0; i < 5; ++i) {
        const MultipoleGoal& goal = circles.fields[static_cast<uint32_t>(i)];
        // Circle i owns residuals 40 i to 40 i + 39.
        EXPECT_DOUBLE_EQ(residuals[40 * i + 0], -goal.normal[0]) << i;
        EXPECT_DOUBLE_EQ(residuals[40 * i + 2], -goal.normal[1] * goal.gfr) << i;
        EXPECT_DOUBLE_EQ(residuals[40 * i + 3], -goal.skew[1] * goal.gfr) << i;
        for (int j = 4; j < 40; ++j) EXPECT_EQ(residuals[40 * i + j], 0.0);
    }
}

TEST(Objective, LayoutMismatchesAreFatalWithTheirTexts) {
    struct Case {
        std::vector<int> counts;
        int m;
        const char* message;
    };
    // Case 1 asks for 21 coefficients where only 20 orders exist (g[] would be 42 long); cases 2
    // and 3 pass a residual count that the circles do not fill.
    const Case cases[] = {
        {{21}, 40, "optimise: coil 0/1 disagreement x[] has length 40, g[] has length 42, pm*2=40, bm=40"},
        {{2}, 41, "optimise: 1 coils only filled to length 40 but bm=41"},
        {{2, 2}, 79, "optimise: 2 coils only filled to length 76 but bm=79"},
    };
    for (const Case& c : cases) {
        Circles circles(c.counts);
        HarmonicsContext context{*circles.fields, empty_builder, nullptr};
        std::vector<double> residuals(static_cast<size_t>(c.m));
        ReportCapture capture;
        try {
            Magnet_harmonics_FL2(nullptr, 0, residuals.data(), c.m, &context);
            ADD_FAILURE() << "no fatal report for " << c.message;
        } catch (const FatalReport& fatal) {
            // The whole message must match, not just a part of it.
            EXPECT_EQ(std::string(fatal.what()), c.message);
            EXPECT_EQ(fatal.source, "optimise");
        }
    }
}

TEST(Objective, NoGoalCirclesIsAClearFatalReport) {
    // An empty count list leaves the goal list with no circles at all.
    Circles circles({});
    HarmonicsContext context{*circles.fields, empty_builder, nullptr};
    std::vector<double> residuals(40);
    ReportCapture capture;
    try {
        Magnet_harmonics_FL2(nullptr, 0, residuals.data(), 40, &context);
        ADD_FAILURE() << "no fatal report";
    } catch (const FatalReport& fatal) {
        EXPECT_NE(std::string(fatal.what()).find("no goal circles"), std::string::npos) << fatal.what();
    }
}
