// Faults of the file system and of the converter, through the executable: a
// missing or unwritable folder, a path through a regular file, an over-long
// name, a folder, FIFO or device where a file should be, a file-size limit,
// an existing read-only file, and ps2pdf missing, failing or hanging.  Each
// ends with a fatal report that names the file and the system's reason, or
// with the documented fallback (no PDF, the run goes on); never with a
// success while a file is missing, and never with a hang.  The files are
// checked before the design starts, so a fault found there leaves every
// earlier file as it was.
//
// The tests run as root, whom permission bits do not stop: the read-only
// cases run the program as the user nobody (setpriv).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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
                                   name + ".csv_hmidplane.csv", name + ".json",
                                   name + "_blocks_tidy.csv"};
    if (pdf) files.insert(name + ".pdf");
    return files;
}

std::set<std::string> with(std::set<std::string> files, const std::set<std::string>& more) {
    files.insert(more.begin(), more.end());
    return files;
}

std::vector<std::string> with_switch(std::vector<std::string> args, const std::string& more) {
    args.push_back(more);
    return args;
}

struct Fault {
    std::string what;
    std::vector<std::string> args;
    std::function<void(const fs::path& work)> prepare;  // builds the fault in the working folder
    std::string fatal;                                  // expected fatal message; empty: the run succeeds
    std::set<std::string> files_after;                  // the working folder's tree afterwards
    bool as_nobody = false;
    std::vector<std::string> env = {};                 // "@BIN@" stands for the case's folder of stand-in programs
    std::vector<std::string> launcher = {};            // e.g. a file-size limit
    std::map<std::string, std::string> kept = {};      // files whose earlier content must stay
};

// Runs a program in a shell script's stead: `body` after "#!/bin/sh".
void stand_in(const fs::path& bin, const std::string& name, const std::string& body) {
    fs::create_directories(bin);
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    fs::permissions(bin / name, fs::perms::owner_all);
}

// True while the process `pid` exists and has not ended (a zombie has ended).
bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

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
    const std::set<std::string> round_tables = {"x_harmonics.tex", "x_harmonics.csv", "x_harmonics_tidy.csv",
                                          "x_harmonics_fragment.tex"};

    const std::string long_name(245, 'n');
    const std::string staged_too_long(225, 'n');  // x.csv_hmidplane.csv fits in 255 characters, staged it does not
    const std::string prlimit = program_on_path("prlimit");
    const std::string fifo_refusal = " exists and is not a regular file (a FIFO): remove it or choose another name";
    const auto fifo = [](const std::string& name) {
        return [name](const fs::path& w) { ASSERT_EQ(mkfifo((w / name).c_str(), 0666), 0); };
    };
    const auto old_table = [](const fs::path& w) { std::ofstream(w / "x.csv") << "old\n"; };
    const std::set<std::string> new_files =
        with(design_files("x", have_ps2pdf), {stats, "x_harmonics.tex", "x_harmonics.csv", "x_harmonics_tidy.csv",
                                          "x_harmonics_fragment.tex"});

    std::vector<Fault> faults = {
        {"name into a missing folder", quick_quad_named("missing/x"), [](const fs::path&) {},
         "Cannot open missing/x.csv for writing: No such file or directory", {}},
        {"a path component that is a regular file", quick_quad_named("file/x"),
         [](const fs::path& w) { std::ofstream(w / "file") << "not a folder"; },
         "Cannot open file/x.csv for writing: Not a directory", {"file"}},
        {"a name too long for the file system", quick_quad_named(long_name), [](const fs::path&) {},
         "Cannot open " + long_name + ".csv_3d.comi for writing: File name too long", {}},
        // Each file is staged under a name 13 characters longer than its own.
        {"a name whose staged files would be too long", quick_quad_named(staged_too_long), [](const fs::path&) {},
         "Cannot open " + staged_too_long + ".csv_hmidplane.csv for writing: File name too long", {}},
        {"a folder where the block table goes", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_directory(w / "x.csv"); },
         "Cannot open x.csv for writing: Is a directory", {"x.csv"}},
        // an empty folder named like the PDF is not a stale PDF: it stays
        {"a folder where the PDF goes", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_directory(w / "x.pdf"); },
         "Cannot open x.pdf for writing: Is a directory", {"x.pdf"}},
        // FIFOs and devices are refused at once, never opened to wait on
        {"a FIFO where the drawing goes", quick_quad_named("x"), fifo("x.ps"), "x.ps" + fifo_refusal, {"x.ps"}},
        {"a FIFO where the statistics table goes", quick_quad_named("x"), fifo(stats), stats + fifo_refusal,
         {stats}},
        {"a FIFO where the warning log goes, with a warning", with_switch(quick_quad_named("x"), "p4s=5"),
         fifo("warnings.log"), "warnings.log" + fifo_refusal, {"warnings.log"}},
        {"a FIFO where the lock goes", quick_quad_named("x"), fifo(".x.lock"), ".x.lock" + fifo_refusal, {".x.lock"}},
        {"a device behind a link where the block table goes", quick_quad_named("x"),
         [](const fs::path& w) { fs::create_symlink("/dev/full", w / "x.csv"); },
         "x.csv exists and is not a regular file (a character device): remove it or choose another name", {"x.csv"}},
        // the documented fallback: no PDF (not even an old one), the run goes on
        {"ps2pdf missing from PATH", quick_quad_named("x"),
         [](const fs::path& w) { std::ofstream(w / "x.pdf") << "%PDF- of an earlier design"; }, "",
         with(design_files("x", false), {stats, "x_harmonics.tex", "x_harmonics.csv", "x_harmonics_tidy.csv",
                                          "x_harmonics_fragment.tex"}), false,
         {"PATH=/nonexistent-bin"}},
        {"ps2pdf failing", quick_quad_named("x"),
         [](const fs::path& w) {
             stand_in(w.parent_path() / "bin", "ps2pdf", "printf '%%PDF-' > \"$2\"\nexit 1\n");
         },
         "", with(design_files("x", false), {stats, "x_harmonics.tex", "x_harmonics.csv", "x_harmonics_tidy.csv",
                                          "x_harmonics_fragment.tex"}), false,
         {"PATH=@BIN@:/usr/bin:/bin"}},
        // stopped at the time limit together with what it started
        {"ps2pdf hanging", quick_quad_named("x"),
         [](const fs::path& w) {
             std::ofstream(w / "x.pdf") << "%PDF- of an earlier design";
             stand_in(w.parent_path() / "bin", "ps2pdf",
                      "printf '%%PDF-' > \"$2\"\nsleep 300 &\necho $$ $! > \"${0%/*}/pids\"\nwait\n");
         },
         "", with(design_files("x", false), {stats, "x_harmonics.tex", "x_harmonics.csv", "x_harmonics_tidy.csv",
                                          "x_harmonics_fragment.tex"}), false,
         {"PATH=@BIN@:/usr/bin:/bin", "WEDGEOPT_PS2PDF_SECONDS=1"}},
        // '%' in the name is not a page pattern for Ghostscript
        {"a name with '%'", quick_quad_named("100%d%s"), [](const fs::path&) {}, "",
         with(design_files("100%d%s", have_ps2pdf), {stats, "100%d%s_harmonics.tex", "100%d%s_harmonics.csv",
                                                     "100%d%s_harmonics_tidy.csv", "100%d%s_harmonics_fragment.tex"})},
        // several worker threads raise the same fatal report at once: one message
        {"concurrent fatal reports", {"R=0.03", "dipole=0.2", "yoval=0.012", "wedges=1"}, [](const fs::path&) {},
         "wm=1 mends=1 mtop=-1 in makemagnet_halbach_ovalwedges_auto", {}},
    };
    if (!prlimit.empty()) {
        // a file-size limit fails the first file written, the block table
        faults.push_back({"a file-size limit", quick_quad_named("x"), old_table, "Error writing x.csv: File too large",
                          {"x.csv"}, false, {}, {prlimit, "--fsize=1024"}, {{"x.csv", "old\n"}}});
    } else {
        std::cout << "[ faults   ] prlimit is not available: the file-size limit case is skipped\n";
    }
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
         "Cannot open magnet_stats.csv for writing: Permission denied", {"out"}, true},
        {"read-only block table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x.csv") << "kept\n";
             mode(w / "x.csv", read_only_file);
         },
         "Cannot open x.csv for writing: Permission denied", {"x.csv"}, true, {}, {}, {{"x.csv", "kept\n"}}},
        {"read-only harmonics table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x_harmonics.csv") << "kept\n";
             mode(w / "x_harmonics.csv", read_only_file);
         },
         "Cannot open x_harmonics.csv for writing: Permission denied", {"x_harmonics.csv"}, true, {}, {},
         {{"x_harmonics.csv", "kept\n"}}},
        {"read-only statistics table", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / stats) << "kept\n";
             mode(w / stats, read_only_file);
         },
         "Cannot open magnet_stats.csv for writing: Permission denied", {stats}, true, {}, {},
         {{stats, "kept\n"}}},
        // a stale, read-only PDF in a writable folder is replaced
        {"read-only old PDF", quick_quad_named("x"),
         [&](const fs::path& w) {
             std::ofstream(w / "x.pdf") << "old";
             mode(w / "x.pdf", read_only_file);
         },
         "", new_files, true},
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
        if (!faults[i].launcher.empty()) run.launcher = faults[i].launcher;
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
        for (const auto& [file, content] : fault.kept) EXPECT_EQ(read_text_file(work / file), content) << file;
        // Nothing beside the working folder but the console text (and the
        // stand-in converter).
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(work.parent_path())) beside.insert(entry.path().filename());
        beside.erase("bin");
        EXPECT_EQ(beside, (std::set<std::string>{"console.txt", "w"}));

        // A hanging converter and the process it started are gone.
        const fs::path pids = work.parent_path() / "bin" / "pids";
        if (fs::exists(pids)) {
            std::ifstream in(pids);
            pid_t shell = 0, sleeper = 0;
            in >> shell >> sleeper;
            EXPECT_GT(sleeper, 0);
            EXPECT_FALSE(process_running(shell));
            EXPECT_FALSE(process_running(sleeper));
            if (process_running(sleeper)) kill(sleeper, SIGKILL);
        }
    }

    // What stayed in place and what was made anew.
    const auto work_of = [&](std::size_t i) { return fs::path(runs[i].working_dir); };
    for (std::size_t i = 0; have_ps2pdf && i < faults.size(); ++i) {
        if (faults[i].what == "a name with '%'") {
            EXPECT_EQ(read_text_file(work_of(i) / "100%d%s.pdf").substr(0, 5), "%PDF-");
        }
    }
    if (nobody_works && have_ps2pdf) {
        const fs::path pdf = work_of(first_nobody_case + 6) / "x.pdf";
        EXPECT_EQ(read_text_file(pdf).substr(0, 5), "%PDF-");
    }
    for (std::size_t i = 0; i < faults.size(); ++i) {
        if (!faults[i].fatal.empty()) continue;
        const std::string table = read_text_file(work_of(i) / "magnet_stats.csv");
        const std::string name = faults[i].args.back().substr(std::string("name=").size());
        EXPECT_EQ(count_lines_beginning(table, name + ".csv, "), 1) << faults[i].what;
    }
}
