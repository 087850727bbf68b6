#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "design/design.h"
#include "support/report_capture.h"

namespace {

HalbachSpec default_spec(double R) { return HalbachSpec{.R = R}; }

struct Request {
    Request(double gfr, std::initializer_list<double> normal_coefficients, std::initializer_list<double> skew_coefficients)
        : normal(vector_new(static_cast<uint32_t>(normal_coefficients.size()))),
          skew(vector_new(static_cast<uint32_t>(normal_coefficients.size()))),
          goal{MultipoleGoal_field, Point{0.0, 0.0}, gfr, normal.get(), skew.get()} {
        int k = 0;
        for (double c : normal_coefficients) normal[k++] = c;
        k = 0;
        for (double c : skew_coefficients) skew[k++] = c;
    }
    OwnedVector normal;
    OwnedVector skew;
    MultipoleGoal goal;
};

// Runs a design with the given iteration limit; its messages go to the
// report hook as the command line's would.
struct Design {
    Design(const Request& request, const HalbachSpec& spec, int iters, double yoval = 0.0,
           DesignJacobian jacobian = DesignJacobian::fd)
        : normal(vector_alloc(20)), skew(vector_alloc(20)) {
        DesignSettings settings{.geometry = {.spec = spec, .yoval = yoval}, .iterations = iters, .sink = report_sink};
        settings.jacobian = jacobian;
        Magnet designed{};
        summary = halbach_design_run(request.goal, settings, nullptr, &designed, normal.get(), skew.get());
        converged = summary.converged ? 1 : 0;
        magnet = OwnedMagnet(designed);
    }
    static void report_sink(MessageKind, const char* source, const std::string& text) {
        report_info(source, 0, text.c_str(), 1);
    }
    OwnedVector normal;
    OwnedVector skew;
    OwnedMagnet magnet;
    DesignSummary summary;
    int converged = 0;
};

int count_prefixed(const std::vector<std::string>& messages, const std::string& prefix) {
    int n = 0;
    for (const auto& m : messages) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

TEST(DesignLoop, OpeningMessageNamesEveryNonZeroCoefficient) {
    ReportCapture capture;
    const Request request(0.02, {0.2, 0.0}, {0.0, 5.0});
    HalbachSpec spec = default_spec(0.03);
    spec.symmetry = 1;
    const Design design(request, spec, 1);
    const auto infos = capture.messages_of(REPORT_INFO);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.front(), "Designing Halbach magnet for R=0.03 gfr=0.02 dipole=0.2 p4s=5");

    const Request higher(0.02, {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}, {0, 0, 0, 0, 0, 0.5});
    EXPECT_EQ(count_prefixed(capture.messages_of(REPORT_INFO), "Iteration "), 1);
    capture.records.clear();
    const Design second(higher, default_spec(0.03), 0);
    EXPECT_EQ(capture.messages_of(REPORT_INFO).front(),
              "Designing Halbach magnet for R=0.03 gfr=0.02 quad=1 sext=2 oct=3 p10=4 p12=5 p12s=0.5");
}

TEST(DesignLoop, IterationLimitBoundsTheProgressLines) {
    ReportCapture capture;
    const Request request(0.02, {0.0, 30.0}, {0.0, 0.0});
    const Design one(request, default_spec(0.03), 1);
    const auto infos = capture.messages_of(REPORT_INFO);
    ASSERT_EQ(count_prefixed(infos, "Iteration "), 1);
    EXPECT_EQ(count_prefixed(infos, "Iteration 1, error="), 1);
    EXPECT_EQ(one.converged, 0);

    // No iteration: the flag still judges the magnet handed back.
    capture.records.clear();
    const Design none(request, default_spec(0.03), 0);
    EXPECT_EQ(count_prefixed(capture.messages_of(REPORT_INFO), "Iteration "), 0);
    EXPECT_EQ(none.converged, 0);
    EXPECT_GT(Magnet_area(*none.magnet), 0.0);
}

TEST(DesignLoop, QuadrupoleConvergesAndMeetsTheRequest) {
    ReportCapture capture;
    const double gfr = 0.02;
    const Request request(gfr, {0.0, 30.0}, {0.0, 0.0});
    const Design design(request, default_spec(0.03), 25);
    ASSERT_EQ(design.converged, 1);
    const double tolerance = 0.001 * 30.0 * 0.03;  // converged tolerance, 1e-3 of the field at R
    EXPECT_NEAR(design.normal[1], 30.0 * gfr, tolerance);
    for (int k = 0; k < 20; ++k) {
        if (k != 1) {
            EXPECT_NEAR(design.normal[k], 0.0, tolerance) << k;
        }
        EXPECT_NEAR(design.skew[k], 0.0, 1e-12) << k;  // top/bottom symmetry: no skew terms
    }
}

// The error of every iteration is that of the magnet it reached: for the
// last one, the largest difference of the final harmonics from the request,
// to the last bit, whichever Jacobian the loop used (with the exact one the
// error comes from the residuals the step search evaluated).
TEST(DesignLoop, LastIterationsErrorIsTheFinalMagnetsError) {
    ReportCapture capture;
    const double gfr = 0.02;
    const Request request(gfr, {0.0, 30.0}, {0.0, 0.0});
    for (const DesignJacobian jacobian : {DesignJacobian::fd, DesignJacobian::exact}) {
        const Design design(request, default_spec(0.03), 25, 0.0, jacobian);
        ASSERT_FALSE(design.summary.history.empty());
        double largest = 0.0;
        for (int k = 0; k < 20; ++k) {
            const double wanted = k == 1 ? 30.0 * gfr : 0.0;
            largest = std::fmax(largest, std::fmax(std::fabs(design.normal[k] - wanted), std::fabs(design.skew[k])));
        }
        EXPECT_EQ(design.summary.history.back().error, largest) << (jacobian == DesignJacobian::exact ? "exact" : "fd");
    }
}

TEST(DesignLoop, StopsOnceTheErrorIsBelowTheStopTolerance) {
    // On a goal circle of 30 um the unwanted orders vanish as r^k, so the
    // error reaches 1e-5 of the wanted field at R within a few iterations.
    ReportCapture capture;
    const Request request(3e-5, {0.0, 30.0}, {0.0, 0.0});
    HalbachSpec spec = default_spec(0.03);
    spec.symmetry = 4;
    const Design design(request, spec, 25);
    EXPECT_EQ(design.converged, 1);
    const auto infos = capture.messages_of(REPORT_INFO);
    const int iterations = count_prefixed(infos, "Iteration ");
    EXPECT_LT(iterations, 25);
    ASSERT_GE(iterations, 1);
    const std::string& last = infos.back();
    const double error = std::stod(last.substr(last.find("error=") + 6));
    EXPECT_LE(error, 1e-5 * 30.0 * 0.03);
}

TEST(DesignLoop, RingWithoutFreeWedgesStopsOnAZeroStep) {
    // Two wedges, both next to the open midplane and removed: nothing to vary.
    ReportCapture capture;
    const Request request(0.02, {0.0, 30.0}, {0.0, 0.0});
    HalbachSpec spec = default_spec(0.03);
    spec.wedges = 2;
    spec.halfoff = 1;
    spec.removeadjacent = 1;
    spec.ymidplane = 0.003;
    const Design design(request, spec, 25);
    EXPECT_EQ(count_prefixed(capture.messages_of(REPORT_INFO), "Iteration "), 1);
    EXPECT_EQ(design.converged, 0);
    EXPECT_EQ(Magnet_area(*design.magnet), 0.0);
}
