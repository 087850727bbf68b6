// The output layer of every command, through the executable: one table of
// commands (each with the files of its result set and the set's name), and
// the same faults tried on each.  A link named like an output is replaced and
// its target untouched; a FIFO named like an output is refused at once; a
// file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) makes the run fail and
// leaves every earlier file byte for byte; a run killed before its renames
// (here: while it waits for its name's lock, held by the test) leaves the old
// set; the marker of a run stopped inside its renames makes the next run of
// the name move the staged files in.  And no command writes over an input or
// over another command's result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

struct CommandCase {
    std::string label;
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // the files of its result set
    std::string stem;                  // the set's name: .STEM.lock, .STEM.renaming, .STEM.tmp-XXXXXX
    long size_limit;                   // bytes, below the largest output
    bool prints_recovery = true;       // the command prints the note of a completed rename
};

const std::vector<CommandCase>& command_cases() {
    static const std::vector<CommandCase> cases = {
        {"design",
         {"R=0.03", "gfr=0.00003", "quad=31", "symmetry=4", "name=D"},
         {"D.csv", "D.ps", "D.comi", "D.csv_3d.comi", "D.csv_hmidplane.csv", "D_harmonics.tex", "D_harmonics.csv",
          "D.json", "D_blocks_tidy.csv", "D_harmonics_tidy.csv", "D_harmonics_fragment.tex"},
         "D",
         4096},
        {"analyse",
         {"analyse", "magnet.csv", "name=A"},
         {"A_harmonics.csv", "A_harmonics.tex", "A.json", "A.csv_hmidplane.csv", "A_forces.csv"},
         "A",
         2048},
        {"tolerance",
         {"tolerance", "magnet.csv", "trials=20", "dbr=0.01", "threads=1", "name=T"},
         {"T_tolerance.csv", "T_tolerance.json", "T_tolerance.ps"},
         "T_tolerance",
         2048},
        {"export",
         {"export", "magnet.csv", "format=all", "name=E"},
         {"E.dxf", "E_volumes.csv", "E_sheet.ps", "E_piece1.ps"},
         "E",
         4096},
        {"coil simulate",
         {"coil", "simulate", "magnet.csv", "rcoil=0.005,0.02", "name=C"},
         {"C_flux.csv"},
         "C_flux",
         1024},
        {"coil analyse",
         {"coil", "analyse", "flux_flux.csv", "rcoil=0.005,0.02", "gfr=0.02", "name=CA"},
         {"CA_harmonics.csv"},
         "CA_harmonics",
         1024},
        {"shim",
         {"shim", "magnet.csv", "sites=16", "rs=0.025", "rmax=0.0005", "name=S"},
         {"S.csv", "S_harmonics.csv", "S.json"},
         "S",
         2048},
        {"sweep merge", {"sweep", "merge", "W"}, {"W_summary.csv"}, "W_summary.csv", 128, false},
        {"sort",
         {"sort", "magnet.csv", "blocks=measured.csv", "random=20", "name=R"},
         {"R_assignment.csv", "R_harmonics.csv", "R.json", "R_built.csv", "R.ps"},
         "R",
         2048},
        {"tolerance samples",
         {"tolerance", "magnet.csv", "trials=20", "dbr=0.01", "threads=1", "samples=2", "name=T2"},
         {"T2_tolerance_sample_1.csv", "T2_tolerance_sample_2.csv", "T2_tolerance_samples.csv", "T2_tolerance.csv",
          "T2_tolerance.json", "T2_tolerance.ps"},
         "T2_tolerance",
         2048},
        {"sort batch",
         {"sort", "magnet.csv", "blocks=measured.csv", "magnets=2", "random=20", "name=R2"},
         {"R2_built_1.csv", "R2_built_2.csv", "R2_assignment.csv", "R2_harmonics.csv", "R2.json", "R2.ps"},
         "R2",
         2048},
    };
    return cases;
}

struct Outcome {
    bool returned = false;  // exited by itself (not by a signal) before the (generous) time limit
    int status = -1;        // exit status; -1 when ended by a signal
    std::string output;
};

// A running child: the program in `folder`, standard input closed, its
// console text through a pipe (a pipe is not bound by the file-size limit),
// without ps2pdf on its PATH; with `size_limit` > 0 RLIMIT_FSIZE is set in
// the child and SIGXFSZ ignored, so that a write beyond it fails with EFBIG.
struct Child {
    pid_t pid = -1;
    int pipe_fd = -1;
};

Child start(const fs::path& folder, const std::vector<std::string>& args, long size_limit = 0) {
    std::vector<std::string> words = {WEDGEOPT_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string path_entry = "PATH=/nonexistent-wedgeopt-test";
    char* envp[] = {path_entry.data(), nullptr};
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        if (size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(size_limit), static_cast<rlim_t>(size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return Child{pid, fds[0]};
}

// Waits for the child at most `seconds` (then kills its process group).
Outcome finish(Child child, double seconds = 120.0) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    for (;;) {
        ssize_t got;
        while ((got = ::read(child.pipe_fd, buffer, sizeof buffer)) > 0) outcome.output.append(buffer, got);
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            while ((got = ::read(child.pipe_fd, buffer, sizeof buffer)) > 0) outcome.output.append(buffer, got);
            outcome.returned = WIFEXITED(status);
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(child.pipe_fd);
    return outcome;
}

Outcome run(const fs::path& folder, const std::vector<std::string>& args, long size_limit = 0) {
    return finish(start(folder, args, size_limit));
}

// The visible regular files of `folder` with their content.
Files snapshot(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.' && entry.is_regular_file()) files[name] = read_file(entry.path());
    }
    return files;
}

std::set<std::string> hidden(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.') names.insert(entry.path().filename().string());
    return names;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The inputs of every case, made once: a design "magnet", the coil flux
// table "flux_flux.csv", one row of the sweep "W" and measured blocks.
class CommandOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir;
        const fs::path inputs = fs::path(scratch_->path()) / "inputs";
        fs::create_directories(inputs);
        const Outcome design = run(inputs, {"R=0.03", "gfr=0.00003", "quad=30", "symmetry=4", "name=magnet"});
        ASSERT_EQ(design.status, 0) << design.output;
        const Outcome flux = run(inputs, {"coil", "simulate", "magnet.csv", "rcoil=0.005,0.02", "name=flux"});
        ASSERT_EQ(flux.status, 0) << flux.output;
        write_text(inputs / "W.csv", "R,quad,gfr,symmetry\n0.03,30,0.00003,4\n");
        const Outcome row = run(inputs, {"sweep", "W.csv", "row=1"});
        ASSERT_EQ(row.status, 0) << row.output;
        fs::remove(inputs / "W.csv");
        // Four measured blocks of each of the design's 8 pieces, for sort (a batch of 2 magnets).
        std::string measured = "block,piece,br_T,angle_deg\n";
        for (int b = 0; b < 32; ++b) measured += "M" + std::to_string(b) + "," + std::to_string(b % 8 + 1) + ",1.07," +
                                                 std::to_string(0.1 * (b % 5) - 0.2) + "\n";
        write_text(inputs / "measured.csv", measured);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    // A fresh copy of the inputs for one case.
    static fs::path case_folder(const std::string& label) {
        std::string name = label;
        std::replace(name.begin(), name.end(), ' ', '_');
        const fs::path folder = fs::path(scratch_->path()) / name;
        fs::remove_all(folder);
        fs::copy(fs::path(scratch_->path()) / "inputs", folder, fs::copy_options::recursive);
        return folder;
    }
    static fs::path root() { return scratch_->path(); }

private:
    static ScratchDir* scratch_;
};

ScratchDir* CommandOutputs::scratch_ = nullptr;

}  // namespace

TEST_F(CommandOutputs, EveryCommandWritesThroughTheStagedSet) {
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.label);
        const fs::path folder = case_folder(c.label);

        // The first run makes the earlier set; the fault cases must meet a
        // file larger than the size limit.
        const Outcome first = run(folder, c.args);
        ASSERT_TRUE(first.returned);
        ASSERT_TRUE(first.status == 0 || (c.label == "shim" && first.status == 1)) << first.output;
        std::size_t largest = 0;
        for (const std::string& name : c.outputs) {
            ASSERT_TRUE(fs::is_regular_file(folder / name)) << name << "\n" << first.output;
            largest = std::max<std::size_t>(largest, fs::file_size(folder / name));
        }
        ASSERT_GT(largest, static_cast<std::size_t>(c.size_limit));
        EXPECT_EQ(hidden(folder), std::set<std::string>{});

        {
            SCOPED_TRACE("a link in place of every output");
            const fs::path victim = root() / ("victim-" + folder.filename().string());
            write_text(victim, "victim\n");
            for (const std::string& name : c.outputs) {
                fs::remove(folder / name);
                fs::create_symlink(victim, folder / name);
            }
            const Outcome linked = run(folder, c.args);
            EXPECT_EQ(linked.status, first.status) << linked.output;
            EXPECT_EQ(read_file(victim), "victim\n");
            for (const std::string& name : c.outputs) {
                EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
                EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
            }
        }
        {
            SCOPED_TRACE("a FIFO in place of the first output");
            const fs::path fifo = folder / c.outputs[0];
            fs::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            const Files before = snapshot(folder);
            const Outcome refused = run(folder, c.args);
            ASSERT_TRUE(refused.returned) << "blocked on the FIFO";
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.output.find(c.outputs[0] + " exists and is not a regular file (a FIFO)"),
                      std::string::npos)
                << refused.output;
            EXPECT_TRUE(snapshot(folder) == before);
            fs::remove(fifo);
            ASSERT_EQ(run(folder, c.args).status, first.status);
        }
        {
            SCOPED_TRACE("a file-size limit");
            const Files before = snapshot(folder);
            const Outcome limited = run(folder, c.args, c.size_limit);
            ASSERT_TRUE(limited.returned);
            EXPECT_EQ(limited.status, 1) << limited.output;
            EXPECT_NE(limited.output.find("[FATAL ERROR]"), std::string::npos) << limited.output;
            EXPECT_TRUE(snapshot(folder) == before);
            EXPECT_EQ(hidden(folder), std::set<std::string>{});
        }
        {
            SCOPED_TRACE("killed before the renames");
            const Files before = snapshot(folder);
            // The run cannot pass its name's lock while the test holds it.
            const fs::path lock = folder / ("." + c.stem + ".lock");
            const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            Child child = start(folder, c.args);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(-child.pid, SIGKILL);
            const Outcome killed = finish(child);
            EXPECT_FALSE(killed.returned) << "ended without the lock: " << killed.output;
            ::unlink(lock.c_str());
            ::close(fd);
            EXPECT_TRUE(snapshot(folder) == before);
            // The next run of the name clears what the killed one left.
            ASSERT_EQ(run(folder, c.args).status, first.status);
            EXPECT_EQ(hidden(folder), std::set<std::string>{});
        }
        {
            SCOPED_TRACE("stopped inside the renames");
            // What a run stopped after its marker and its first rename leaves:
            // the marker naming its staging folder, which holds the rest.
            const std::string staging = "." + c.stem + ".tmp-abc123";
            fs::create_directory(folder / staging);
            write_text(folder / staging / c.outputs[0], "moved in by the next run\n");
            write_text(folder / ("." + c.stem + ".renaming"), staging + "\nend\n");
            // The next run completes the renames first; under the size limit it
            // then fails, so what it moved in stays to be seen.
            const Outcome next = run(folder, c.args, c.size_limit);
            ASSERT_TRUE(next.returned);
            EXPECT_EQ(next.status, 1) << next.output;
            EXPECT_EQ(read_file(folder / c.outputs[0]), "moved in by the next run\n");
            EXPECT_EQ(hidden(folder), std::set<std::string>{});
            if (c.prints_recovery) {
                EXPECT_NE(next.output.find("the 1 files it had not moved were moved into place"), std::string::npos)
                    << next.output;
            }
        }
    }
}

// No command writes over its own inputs (the table and the design's JSON
// result beside it) or over a file of another command's result: the refusal
// names the file and asks for another name=, and nothing is written.
TEST_F(CommandOutputs, NoCommandWritesOverItsInputsOrAnotherResult) {
    const fs::path folder = case_folder("refusals");
    ASSERT_EQ(run(folder, {"analyse", "magnet.csv", "name=A"}).status, 0);
    const Files before = snapshot(folder);
    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {{"analyse", "magnet.csv", "name=magnet"},
         "magnet.json would be written over the input magnet.json: choose another name="},
        {{"tolerance", "magnet.csv", "name=magnet", "trials=2"}, ""},
        {{"shim", "magnet.csv", "sites=16", "rs=0.025", "name=magnet"},
         "magnet.csv would be written over the input magnet.csv: choose another name="},
        {{"coil", "analyse", "flux_flux.csv", "rcoil=0.005,0.02", "gfr=0.02", "name=magnet"},
         "magnet_harmonics.csv belongs to the design result magnet.json: choose another name="},
        {{"R=0.03", "quad=30", "gfr=0.00003", "symmetry=4", "name=A"},
         "A.csv_hmidplane.csv belongs to the analyse result A.json: choose another name="},
        {{"shim", "magnet.csv", "sites=16", "rs=0.025", "name=A"},
         "A_harmonics.csv belongs to the analyse result A.json: choose another name="},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args[0] + " " + r.args.back());
        const Outcome refused = run(folder, r.args);
        if (r.message.empty()) {  // a different stem: allowed
            EXPECT_EQ(refused.status, 0) << refused.output;
            for (const char* name : {"magnet_tolerance.csv", "magnet_tolerance.json", "magnet_tolerance.ps"})
                fs::remove(folder / name);
            continue;
        }
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.output.find(r.message), std::string::npos) << refused.output;
        EXPECT_TRUE(snapshot(folder) == before);
    }
}
