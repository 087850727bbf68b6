// The design as a library call: a summary that says why it ended, messages
// through the caller's sink, designs running side by side in one process,
// and a check failing on a worker thread coming back to the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "design/design.h"
#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// A request: coefficients b_0, b_1, ... (normal only) on a goal circle.
struct Request {
    Request(double gfr, std::vector<double> coefficients)
        : normal(vector_new(static_cast<uint32_t>(coefficients.size()))),
          skew(vector_new(static_cast<uint32_t>(coefficients.size()))),
          goal{MultipoleGoal_field, Point{0.0, 0.0}, gfr, normal.get(), skew.get()} {
        for (std::size_t k = 0; k < coefficients.size(); ++k) normal[static_cast<int>(k)] = coefficients[k];
    }
    OwnedVector normal;
    OwnedVector skew;
    MultipoleGoal goal;
};

struct Outcome {
    DesignSummary summary;
    std::vector<double> normal;  // final harmonics on the goal circle
    std::vector<std::string> files;  // content of every result file but the PDF
};

const std::vector<std::string> kResultFiles = {"magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi",
                                               "magnet.csv_hmidplane.csv"};

// Runs a design that writes its files into `folder`.
Outcome run_design(const Request& request, const HalbachSpec& spec, const std::string& folder, unsigned threads) {
    const DesignSettings settings{.geometry = {.spec = spec}, .threads = threads, .output_folder = folder};
    const OwnedVector normal(vector_alloc(20));
    const OwnedVector skew(vector_alloc(20));
    const std::string base = design_output_path(settings, "magnet.csv");
    Outcome outcome;
    outcome.summary = halbach_design_run(request.goal, settings, base.c_str(), nullptr, normal.get(), skew.get());
    outcome.normal.assign(normal.get(), normal.get() + 20);
    for (const std::string& name : kResultFiles) outcome.files.push_back(read_file(fs::path(folder) / name));
    return outcome;
}

}  // namespace

TEST(DesignLibrary, SummarySaysWhyTheLoopEndedAndKeepsTheHistory) {
    const Request quad(0.02, {0.0, 30.0});
    std::vector<std::string> messages;
    const DesignSettings settings{
        .geometry = {.spec = {.R = 0.03}},
        .sink = [&](MessageKind kind, const char*, const std::string& text) {
            EXPECT_EQ(kind, MessageKind::info);
            messages.push_back(text);
        }};
    const DesignSummary summary = halbach_design_run(quad.goal, settings, nullptr, nullptr, nullptr, nullptr);

    // The default quadrupole uses all 25 iterations and ends converged, its
    // error between the stopping and the converged tolerance.
    ASSERT_EQ(summary.history.size(), 25u);
    EXPECT_TRUE(summary.converged);
    EXPECT_EQ(summary.stop_reason, DesignStopReason::iteration_limit);
    EXPECT_GT(summary.final_error, summary.stop_tolerance);
    EXPECT_DOUBLE_EQ(summary.stop_tolerance, 1e-5 * 30.0 * 0.03);
    EXPECT_DOUBLE_EQ(summary.converged_tolerance, 1e-3 * 30.0 * 0.03);
    EXPECT_EQ(summary.final_error, summary.history.back().error);
    int64_t evaluations = 0;
    for (std::size_t i = 0; i < summary.history.size(); ++i) {
        EXPECT_EQ(summary.history[i].iteration, static_cast<int>(i) + 1);
        EXPECT_GT(summary.history[i].evaluations, 0);
        EXPECT_GT(summary.history[i].damping, 0.0);
        evaluations += summary.history[i].evaluations;
    }
    EXPECT_EQ(summary.model_evaluations, evaluations);
    EXPECT_GT(summary.wall_seconds, 0.0);

    // The sink got the opening line and one line per iteration.
    ASSERT_EQ(messages.size(), summary.history.size() + 1);
    EXPECT_EQ(messages.front(), "Designing Halbach magnet for R=0.03 gfr=0.02 quad=30");
    EXPECT_EQ(messages.back().rfind("Iteration " + std::to_string(summary.history.size()) + ", error=", 0), 0u);

    // On a goal circle of 30 um the unwanted orders vanish as r^k: the loop
    // stops early on its tolerance.
    const Request tiny(3e-5, {0.0, 30.0});
    const DesignSettings quad_symmetry{.geometry = {.spec = {.R = 0.03, .symmetry = 4}}};
    const DesignSummary early = halbach_design_run(tiny.goal, quad_symmetry, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(early.stop_reason, DesignStopReason::tolerance_met);
    EXPECT_LE(early.final_error, early.stop_tolerance);
    EXPECT_LT(early.history.size(), 25u);
    EXPECT_TRUE(early.converged);

    // A limit of one iteration ends on the limit, not converged.
    const DesignSettings one{.geometry = {.spec = {.R = 0.03}}, .iterations = 1};
    const DesignSummary limited = halbach_design_run(quad.goal, one, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(limited.stop_reason, DesignStopReason::iteration_limit);
    EXPECT_FALSE(limited.converged);
    EXPECT_EQ(limited.history.size(), 1u);
}

// Two different designs on two threads of one process give exactly what each
// gives alone: nothing of one design leaks into the other.
TEST(DesignLibrary, ConcurrentDesignsMatchTheirLoneRuns) {
    const Request quad(0.02, {0.0, 30.0});
    const Request dipole(0.02, {0.2});
    const HalbachSpec quad_spec{.R = 0.03};
    const HalbachSpec open_spec{.R = 0.03, .halfoff = 1, .removeadjacent = 1, .ymidplane = 0.003};
    ScratchDir dir;
    for (const char* folder : {"quad_alone", "dipole_alone", "quad_together", "dipole_together"})
        fs::create_directory(dir.file(folder));

    const Outcome quad_alone = run_design(quad, quad_spec, dir.file("quad_alone"), 2);
    const Outcome dipole_alone = run_design(dipole, open_spec, dir.file("dipole_alone"), 2);
    Outcome quad_together, dipole_together;
    std::thread first([&] { quad_together = run_design(quad, quad_spec, dir.file("quad_together"), 2); });
    std::thread second([&] { dipole_together = run_design(dipole, open_spec, dir.file("dipole_together"), 2); });
    first.join();
    second.join();

    for (const auto& [alone, together] : {std::pair{&quad_alone, &quad_together}, {&dipole_alone, &dipole_together}}) {
        EXPECT_EQ(alone->normal, together->normal);
        EXPECT_EQ(alone->summary.history.size(), together->summary.history.size());
        EXPECT_EQ(alone->summary.final_error, together->summary.final_error);
        for (std::size_t f = 0; f < kResultFiles.size(); ++f) {
            EXPECT_FALSE(alone->files[f].empty()) << kResultFiles[f];
            EXPECT_TRUE(alone->files[f] == together->files[f]) << kResultFiles[f];
        }
    }
    EXPECT_NE(quad_alone.files[0], dipole_alone.files[0]);
}

// 15 wedges cannot be shared between two open midplanes when the wedges next
// to them are removed.  The builder finds out inside the first Jacobian
// batch, on the worker threads as well: the caller gets the error, once all
// workers are joined, and the process goes on.
TEST(DesignLibrary, GeometryCheckFailingOnWorkerThreadsReachesTheCaller) {
    const Request quad(0.02, {0.0, 30.0});
    const HalbachSpec spec{.R = 0.03, .wedges = 15, .halfoff = 1, .removeadjacent = 1, .ymidplane = 0.003};
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        const DesignSettings settings{.geometry = {.spec = spec}, .threads = threads};
        try {
            halbach_design_run(quad.goal, settings, nullptr, nullptr, nullptr, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& error) {
            EXPECT_STREQ(error.what(),
                         "removeadjacent=1 but number of wedges (15) not a multiple of number of midplanes (2) in "
                         "makemagnet_halbach_open");
        }
    }
    // The library is still usable afterwards.
    const DesignSettings fine{.geometry = {.spec = {.R = 0.03}}, .iterations = 1};
    EXPECT_EQ(halbach_design_run(quad.goal, fine, nullptr, nullptr, nullptr, nullptr).history.size(), 1u);
}
