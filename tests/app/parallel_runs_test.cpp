// Designs run as a sweep: several processes started at once in one folder,
// each with its own name, share the statistics table.  Every run must leave
// its complete row (one header in all) and its complete set of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/child_processes.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

void replace_all_of(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

}  // namespace

TEST(ParallelRuns, EightDesignsAtOnceInOneFolder) {
    constexpr int kRuns = 8;
    ScratchDir scratch;
    const fs::path root = scratch.path();
    const fs::path work = root / "w";
    fs::create_directories(work);
    const bool have_ps2pdf = std::system("command -v ps2pdf >/dev/null 2>&1") == 0;

    // Converges in three iterations: on a goal circle of 30 um every unwanted
    // order is negligible.  All runs ask for the same magnet, so their files
    // must agree apart from the name.
    std::vector<ChildRun> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(ChildRun{{"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4", "name=run" + std::to_string(i)},
                                work.string(),
                                (root / ("console" + std::to_string(i) + ".txt")).string(),
                                {}});
    const std::vector<ChildOutcome> outcomes = run_children(WEDGEOPT_EXE, runs, kRuns, 120.0);

    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run" + std::to_string(i));
        EXPECT_FALSE(outcomes[i].timed_out);
        EXPECT_EQ(outcomes[i].exit_status, 0) << outcomes[i].output;
        EXPECT_NE(outcomes[i].output.find("\nArea="), std::string::npos) << outcomes[i].output;
    }

    // One header, then one complete row per run, each once.
    const std::vector<std::string> rows = lines_of(read_text_file(work / "magnet_stats.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRuns + 1));
    EXPECT_EQ(rows[0].rfind("Filename, Dipole (T),", 0), 0u) << rows[0];
    std::set<std::string> names;
    std::string first_row;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::string name = rows[r].substr(0, rows[r].find(','));
        names.insert(name);
        std::string row = rows[r];
        replace_all_of(&row, name, "NAME");
        if (r == 1) first_row = row;
        EXPECT_EQ(row, first_row) << rows[r];
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 19) << rows[r];  // 20 columns
    }
    std::set<std::string> expected_names;
    for (int i = 0; i < kRuns; ++i) expected_names.insert("run" + std::to_string(i) + ".csv");
    EXPECT_EQ(names, expected_names);

    // Every run's files, equal to the first run's once the name is replaced.
    std::vector<std::string> suffixes = {".csv",          ".ps",           ".comi",         ".csv_3d.comi",
                                         ".csv_hmidplane.csv", "_harmonics.tex", "_harmonics.csv", ".json",
                                         "_blocks_tidy.csv",   "_harmonics_tidy.csv", "_harmonics_fragment.tex"};
    std::set<std::string> expected_files = {"magnet_stats.csv"};
    for (int i = 0; i < kRuns; ++i) {
        const std::string name = "run" + std::to_string(i);
        for (const std::string& suffix : suffixes) expected_files.insert(name + suffix);
        if (have_ps2pdf) expected_files.insert(name + ".pdf");
    }
    EXPECT_EQ(tree_listing(work), expected_files);
    for (const std::string& suffix : suffixes) {
        std::string reference = read_text_file(work / ("run0" + suffix));
        replace_all_of(&reference, "run0", "NAME");
        EXPECT_FALSE(reference.empty()) << suffix;
        for (int i = 1; i < kRuns; ++i) {
            const std::string name = "run" + std::to_string(i);
            std::string text = read_text_file(work / (name + suffix));
            replace_all_of(&text, name, "NAME");
            EXPECT_EQ(text, reference) << name << suffix;
        }
    }
    for (int i = 0; have_ps2pdf && i < kRuns; ++i)
        EXPECT_EQ(read_text_file(work / ("run" + std::to_string(i) + ".pdf")).substr(0, 5), "%PDF-") << i;
}
