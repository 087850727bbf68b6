// Faults of the file system and of the converter, through the executable: a
// missing or unwritable folder, a path through a regular file, a folder where
// a file should be, a full disk, an existing read-only file, and ps2pdf
// missing or failing.  Each ends with a fatal report that names the file and
// the system's reason, or with the documented fallback (no PDF, the run goes
// on); never with a success while a file is missing.
//
// The tests run as root, whom permission bits do not stop: the read-only
// cases run the program as the user nobody (setpriv), and a full disk is
// /dev/full behind a symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/child_processes.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Converges in a few iterations: on a goal circle of 30 um every unwanted
// order is negligible.
const std::vector<std::string> kQuickQuad = {"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4"};

std::vector<std::string> quick_quad_named(const std::string& name) {
    std::vector<std::string> args = kQuickQuad;
    args.push_back("name=" + name);
    return args;
}

// The design files of name (relative to the folder that holds them).
std::set<std::string> design_files(const std::string& name, bool pdf) {
    std::set<std::string> files = {name + ".csv",         name + ".ps",
                                   name + ".comi",        name + ".csv_3d.comi",
                                   name + ".csv_hmidplane.csv"};
    if (pdf) files.insert(name + ".pdf");
    return files;
}

std::set<std::string> with(std::set<std::string> files, const std::set<std::string>& more) {
    files.insert(more.begin(), more.end());
    return files;
}

struct Fault {
    std::string what;
    std::vector<std::string> args;
    std::function<void(const fs::path& work)> prepare;  // builds the fault in the working folder
    std::string fatal;                                  // expected fatal message; empty: the run succeeds
    std::set<std::string> files_after;                  // the working folder's tree afterwards
    bool as_nobody = false;
    std::vector<std::string> env = {};
};

std::string fatal_line(const std::string& output) {
    const std::string tag = "\n[FATAL ERROR] ";
    const std::size_t at = output.find(tag);
    if (at == std::string::npos) return std::string();
    const std::size_t end = output.find('\n', at + tag.size());
    return output.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
}

std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::string();
}

}  // namespace

TEST(Faults, FileSystemAndConverterFaultsEndClearly) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    // nobody must be able to walk into the scratch tree.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const bool have_ps2pdf = !program_on_path("ps2pdf").empty();

    // Running as nobody needs setpriv and an executable that nobody can reach.
    const std::string setpriv = program_on_path("setpriv");
    const std::vector<std::string> as_nobody = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    bool nobody_works = false;
    if (!setpriv.empty()) {
        std::vector<std::string> probe(as_nobody.begin() + 1, as_nobody.end());
        probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$0\" && ! test -w /", WEDGEOPT_EXE});
        nobody_works = run_program(setpriv, probe, root.string()).exit_status == 0;
    }

    const auto mode = [](const fs::path& path, fs::perms perms) { fs::permissions(path, perms); };
    const fs::perms read_only_dir = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const fs::perms open_dir = fs::perms::all;
    const fs::perms read_only_file = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string stats = "magnet_stats.csv";
    const std::set<std::string> round_tables = {"x_harmonics.tex", "x_harmonics.csv"};

    std::vector<Fault> faults = {
        {"name into a missing folder", quick_quad_named("missing/x"), [](const fs::path&) {},
         "Cannot open missing/x.csv for writing: No such file or directory", {}},
        {"a path component that is a regular file", quick_quad_named("file/x"),
         [](const fs::path& w) { std::ofstream(w / "file") << "not a folder"; },
         "Cannot open file/x.csv for writing: Not a directory", {"file"}},
        {"a folder where the block table goes", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_directory(w / "x.csv"); },
         "Cannot open x.csv for writing: Is a directory", {"x.csv"}},
        {"a full disk under the block table", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_symlink("/dev/full", w / "x.csv"); },
         "Error writing x.csv: No space left on device", {"x.csv"}},
        {"a full disk under the drawing", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_symlink("/dev/full", w / "x.ps"); },
         "Error writing x.ps: No space left on device", {"x.csv", "x.ps"}},
        {"a full disk under the statistics table", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_symlink("/dev/full", w / "magnet_stats.csv"); },
         "Error writing magnet_stats.csv: No space left on device", with(design_files("x", have_ps2pdf), {stats})},
        {"a full disk under a harmonics table", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_symlink("/dev/full", w / "x_harmonics.tex"); },
         "Error writing x_harmonics.tex: No space left on device",
         with(design_files("x", have_ps2pdf), {stats, "x_harmonics.tex"})},
        // the documented fallback: no PDF (not even an old one), the run goes on
        {"ps2pdf missing from PATH", quick_quad_named("x"),
         [](const fs::path& w) { std::ofstream(w / "x.pdf") << "%PDF- of an earlier design"; }, "",
         with(design_files("x", false), {stats, "x_harmonics.tex", "x_harmonics.csv"}), false,
         {"PATH=/nonexistent-bin"}},
        {"ps2pdf failing", quick_quad_named("x"),
         [&](const fs::path& w) {
             fs::create_directory(w.parent_path() / "bin");
             std::ofstream(w.parent_path() / "bin" / "ps2pdf")
                 << "#!/bin/sh\nf=${1##*/}\nprintf '%%PDF-' > \"${f%.ps}.pdf\"\nexit 1\n";
             mode(w.parent_path() / "bin" / "ps2pdf", fs::perms::owner_all);
         },
         "", with(design_files("x", false), {stats, "x_harmonics.tex", "x_harmonics.csv"}), false,
         {"PATH=@BIN@:/usr/bin:/bin"}},
        // several worker threads raise the same fatal report at once: one message
        {"concurrent fatal reports", {"R=0.03", "dipole=0.2", "yoval=0.012", "wedges=1"}, [](const fs::path&) {},
         "wm=1 mends=1 mtop=-1 in makemagnet_halbach_ovalwedges_auto", {}},
    };
    const std::size_t first_nobody_case = faults.size();
    const std::vector<Fault> nobody_faults = {
        {"read-only working folder", quick_quad_named("x"), [&](const fs::path& w) { mode(w, read_only_dir); },
         "Cannot open x.csv for writing: Permission denied", {}, true},
        {"read-only output folder", quick_quad_named("ro/x"),
         [&](const fs::path& w) {
             fs::create_directory(w / "ro");
             mode(w / "ro", read_only_dir);
         },
         "Cannot open ro/x.csv for writing: Permission denied", {"ro"}, true},
        {"read-only working folder, writable output folder", quick_quad_named("out/x"),
         [&](const fs::path& w) {
             fs::create_directory(w / "out");
             mode(w / "out", open_dir);
             mode(w, read_only_dir);
         },
         "Cannot open magnet_stats.csv for writing: Permission denied",
         [&] {
             std::set<std::string> files = {"out"};
             for (const std::string& f : design_files("x", have_ps2pdf)) files.insert("out/" + f);
             return files;
         }(),
         true},
        {"read-only block table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x.csv") << "kept\n";
             mode(w / "x.csv", read_only_file);
         },
         "Cannot open x.csv for writing: Permission denied", {"x.csv"}, true},
        {"read-only harmonics table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x_harmonics.csv") << "kept\n";
             mode(w / "x_harmonics.csv", read_only_file);
         },
         "Cannot open x_harmonics.csv for writing: Permission denied",
         with(design_files("x", have_ps2pdf), {stats, "x_harmonics.tex", "x_harmonics.csv"}), true},
        {"read-only statistics table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / stats) << "kept\n";
             mode(w / stats, read_only_file);
         },
         "Cannot open magnet_stats.csv for writing: Permission denied", with(design_files("x", have_ps2pdf), {stats}),
         true},
        // a stale, read-only PDF in a writable folder is replaced
        {"read-only old PDF", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x.pdf") << "old";
             mode(w / "x.pdf", read_only_file);
         },
         "", with(design_files("x", have_ps2pdf), {stats, "x_harmonics.tex", "x_harmonics.csv"}), true},
    };
    if (nobody_works) {
        faults.insert(faults.end(), nobody_faults.begin(), nobody_faults.end());
    } else {
        std::cout << "[ faults   ] setpriv to the user nobody is not available: the permission cases are skipped\n";
    }

    std::vector<ChildRun> runs;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const fs::path dir = root / "cases" / ("c" + std::to_string(i));
        const fs::path work = dir / "w";
        fs::create_directories(work);
        fs::permissions(dir, fs::perms::all);
        if (faults[i].as_nobody) fs::permissions(work, fs::perms::all);
        faults[i].prepare(work);
        std::vector<std::string> env = faults[i].env;
        for (std::string& e : env)
            if (e.find("@BIN@") != std::string::npos) e.replace(e.find("@BIN@"), 5, (dir / "bin").string());
        ChildRun run{faults[i].args, work.string(), (dir / "console.txt").string(), env};
        if (faults[i].as_nobody) run.launcher = as_nobody;
        runs.push_back(run);
    }
    const std::vector<ChildOutcome> outcomes = run_children(WEDGEOPT_EXE, runs, 20, 60.0);

    for (std::size_t i = 0; i < faults.size(); ++i) {
        const Fault& fault = faults[i];
        const ChildOutcome& run = outcomes[i];
        SCOPED_TRACE(fault.what);
        const fs::path work = runs[i].working_dir;
        fs::permissions(work, fs::perms::all);  // so that the listing and the clean-up can enter
        EXPECT_FALSE(run.timed_out);
        for (const char* marker : {"ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer"})
            EXPECT_EQ(run.output.find(marker), std::string::npos) << run.output;
        if (fault.fatal.empty()) {
            EXPECT_EQ(run.exit_status, 0) << run.output;
            EXPECT_NE(run.output.find("\nArea="), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.exit_status, 1) << run.output;
            EXPECT_EQ(fatal_line(run.output), fault.fatal) << run.output;
            EXPECT_EQ(count_lines_beginning(run.output, "[FATAL ERROR]"), 1) << run.output;
            EXPECT_EQ(run.output.find("\nArea="), std::string::npos) << run.output;
        }
        EXPECT_EQ(tree_listing(work), fault.files_after);
        // Nothing beside the working folder but the console text (and the
        // stand-in converter).
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(work.parent_path())) beside.insert(entry.path().filename());
        beside.erase("bin");
        EXPECT_EQ(beside, (std::set<std::string>{"console.txt", "w"}));
    }

    // What stayed in place and what was made anew.
    const auto work_of = [&](std::size_t i) { return fs::path(runs[i].working_dir); };
    if (nobody_works) {
        EXPECT_EQ(read_text_file(work_of(first_nobody_case + 3) / "x.csv"), "kept\n");
    }
    if (nobody_works && have_ps2pdf) {
        const fs::path pdf = work_of(first_nobody_case + 6) / "x.pdf";
        EXPECT_EQ(read_text_file(pdf).substr(0, 5), "%PDF-");
    }
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (!faults[i].fatal.empty()) continue;
        const std::string table = read_text_file(work_of(i) / "magnet_stats.csv");
        EXPECT_EQ(count_lines_beginning(table, "x.csv, "), 1) << faults[i].what;
    }
}
