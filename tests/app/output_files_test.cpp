// The result files through the executable: a set is replaced whole or not at
// all.  A run killed while it writes leaves every file either as it was or
// complete from the new run; runs of one name at once leave the whole set of
// one of them; a full disk leaves the earlier set, and a statistics row it
// cuts short is taken back.  The full disk is a small tmpfs mounted by the
// test, which needs root (the cases are skipped with a message otherwise).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/child_processes.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // file name -> content

// Converges in a few iterations: on a goal circle of 30 um every unwanted
// order is negligible.  Each gradient gives different content in every file.
std::vector<std::string> quick_quad(int gradient, const std::string& name) {
    return {"R=0.03", "gfr=0.00003", "quad=" + std::to_string(gradient), "symmetry=4", "name=" + name};
}

bool have_ps2pdf() { return std::system("command -v ps2pdf >/dev/null 2>&1") == 0; }

bool is_hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The regular files of `folder` that are not hidden, with their content.
Files visible_files(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!is_hidden(name) && entry.is_regular_file()) files[name] = read_text_file(entry.path());
    }
    return files;
}

std::set<std::string> hidden_entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (is_hidden(entry.path().filename().string())) names.insert(entry.path().filename().string());
    return names;
}

// A PDF is made anew by every conversion (it holds the date), so a new one
// is recognised as complete rather than by its bytes.
bool complete_pdf(const std::string& text) {
    return text.rfind("%PDF-", 0) == 0 && text.find("%%EOF", text.size() > 64 ? text.size() - 64 : 0) != std::string::npos;
}

ProgramResult run_design(const std::vector<std::string>& args, const fs::path& folder) {
    return run_program(WEDGEOPT_EXE, args, folder.string());
}

std::string fatal_line(const std::string& output) {
    const std::string tag = "\n[FATAL ERROR] ";
    const std::size_t at = output.find(tag);
    if (at == std::string::npos) return std::string();
    return output.substr(at + tag.size(), output.find('\n', at + tag.size()) - at - tag.size());
}

// A tmpfs of `bytes` mounted on `folder` for the object's lifetime.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, std::size_t bytes) : folder_(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) reason_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

    // Takes every free byte with the file `name`.
    void fill(const std::string& name) const {
        std::FILE* file = std::fopen((folder_ / name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::setvbuf(file, nullptr, _IONBF, 0);
        const std::string block(512, 'f');
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
        }
        std::fclose(file);
        // a last short piece, should a block only partly fit
        std::ofstream(folder_ / (name + "2")) << 'f';
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string reason_;
};

// Kills `pid` and everything it started: stopped first, so that it starts
// nothing new, then its children (each with its process group: the
// converter runs in one of its own), then itself.
void kill_process_tree(pid_t pid) {
    kill(pid, SIGSTOP);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) kill_process_tree(child);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

#define SKIP_WITHOUT_DISK(disk)                                                                        \
    if (!(disk).mounted())                                                                             \
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << (disk).reason() << "): needs root; skipped"

}  // namespace

// A full disk: the run fails naming the file it could not write, and every
// earlier file (the statistics table included) stays as it was, with no
// staging folder or lock left.  With room again, the whole new set arrives.
TEST(FullDisk, LeavesTheEarlierSet) {
    ScratchDir scratch;
    const fs::path disk_folder = fs::path(scratch.path()) / "disk";
    SmallDisk disk(disk_folder, 512 * 1024);
    SKIP_WITHOUT_DISK(disk);

    ASSERT_EQ(run_design(quick_quad(30, "x"), disk_folder).exit_status, 0);
    const Files before = visible_files(disk_folder);
    ASSERT_EQ(before.size(), have_ps2pdf() ? 13u : 12u);  // the set, its companions and the statistics table
    disk.fill("filler");
    const Files filled = visible_files(disk_folder);

    const ProgramResult failed = run_design(quick_quad(31, "x"), disk_folder);
    EXPECT_EQ(failed.exit_status, 1) << failed.output;
    EXPECT_EQ(fatal_line(failed.output), "Error writing x.csv: No space left on device") << failed.output;
    EXPECT_TRUE(visible_files(disk_folder) == filled);
    EXPECT_EQ(hidden_entries(disk_folder), std::set<std::string>{});

    fs::remove(disk_folder / "filler");
    fs::remove(disk_folder / "filler2");
    const ProgramResult after = run_design(quick_quad(31, "x"), disk_folder);
    EXPECT_EQ(after.exit_status, 0) << after.output;
    const Files now = visible_files(disk_folder);
    for (const auto& [name, content] : before)
        EXPECT_NE(now.at(name), content) << name << " was not replaced";
    EXPECT_EQ(hidden_entries(disk_folder), std::set<std::string>{});
}

// A statistics row that only partly fits is cut back: the table keeps its
// exact earlier bytes, and the next row starts on a line of its own.  The
// design's files go to another disk and are written whole.
TEST(FullDisk, TornStatisticsRowIsCutBack) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    const fs::path work = root / "disk";
    SmallDisk disk(work, 64 * 1024);
    SKIP_WITHOUT_DISK(disk);
    fs::create_directories(root / "out");
    const std::vector<std::string> args = quick_quad(30, (root / "out" / "x").string());

    // A table whose last page has room for part of a row only.
    ASSERT_EQ(run_design(args, work).exit_status, 0);
    const std::string first = read_text_file(work / "magnet_stats.csv");
    const std::string row = first.substr(first.find('\n') + 1);
    std::string table = first;
    constexpr std::size_t kPage = 4096;
    while (kPage - table.size() % kPage >= row.size() || table.size() % kPage == 0) table += row;
    std::ofstream(work / "magnet_stats.csv", std::ios::binary) << table;
    disk.fill("filler");
    fs::remove_all(root / "out");
    fs::create_directories(root / "out");

    const ProgramResult torn = run_design(args, work);
    EXPECT_EQ(torn.exit_status, 1) << torn.output;
    EXPECT_EQ(fatal_line(torn.output), "Error writing magnet_stats.csv: No space left on device") << torn.output;
    EXPECT_TRUE(read_text_file(work / "magnet_stats.csv") == table);
    EXPECT_EQ(visible_files(root / "out").size(), have_ps2pdf() ? 12u : 11u);  // the design's whole set
    EXPECT_EQ(hidden_entries(root / "out"), std::set<std::string>{});

    fs::remove(work / "filler");
    fs::remove(work / "filler2");
    EXPECT_EQ(run_design(args, work).exit_status, 0);
    EXPECT_TRUE(read_text_file(work / "magnet_stats.csv") == table + row);
}

// SIGKILL at delays spread over a run that replaces an earlier set (and a
// little beyond): every file is afterwards either the earlier one or the
// complete new one (the statistics table either without or with the whole
// new row).  Where strace can, each write and rename of the program is
// delayed by 10 ms, so that the kills land in the writing as often as in the
// design and the conversion.  The next run of the name clears what a killed
// one left.
TEST(KilledRuns, LeaveEveryFileOldOrNewAndComplete) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    for (const char* folder : {"old", "new", "trials", "logs"}) fs::create_directories(root / folder);
    // (The leak checker of a sanitizer build cannot run under a tracer.)
    std::vector<std::string> slow_writes = {"/usr/bin/strace", "-qq", "-o", "/dev/null",
                                            "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=write,rename",
                                            "-e", "inject=write,rename:delay_enter=10000"};
    if (run_program(slow_writes[0], {"-qq", "-o", "/dev/null", "/bin/true"}, root.string()).exit_status != 0) {
        std::cout << "[ killed   ] strace cannot trace here: the writes run at full speed\n";
        slow_writes.clear();
    }
    const auto run = [&](const std::vector<std::string>& args, const fs::path& folder, const std::string& log) {
        return ChildRun{args, folder.string(), (root / "logs" / log).string(), {}, slow_writes};
    };
    const auto finish = [](pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    ASSERT_EQ(finish(spawn_child(WEDGEOPT_EXE, run(quick_quad(30, "x"), root / "old", "old.txt"))), 0);
    // Four runs at a time (the delayed writes leave the processors idle); the
    // new set and the length of a run come from four such runs left whole.
    constexpr int kTries = 16;
    constexpr int kAtOnce = 4;
    std::vector<ChildRun> whole_runs;
    for (int k = 0; k < kAtOnce; ++k) {
        fs::create_directories(root / "new" / std::to_string(k));
        whole_runs.push_back(run(quick_quad(31, "x"), root / "new" / std::to_string(k), "new" + std::to_string(k)));
    }
    double run_seconds = 0;
    for (const ChildOutcome& outcome : run_children(WEDGEOPT_EXE, whole_runs, kAtOnce, 120.0)) {
        ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
        run_seconds += outcome.seconds / kAtOnce;
    }
    const Files old_files = visible_files(root / "old");
    const Files new_files = visible_files(root / "new" / "0");
    const std::string old_table = old_files.at("magnet_stats.csv");
    const std::string new_row = new_files.at("magnet_stats.csv").substr(old_table.find('\n') + 1);
    for (const auto& [name, content] : old_files) ASSERT_NE(content, new_files.at(name)) << name;

    int unchanged = 0, replaced = 0, mixed = 0;
    for (int first = 0; first < kTries; first += kAtOnce) {
        std::vector<pid_t> pids;
        for (int i = first; i < first + kAtOnce; ++i) {
            const fs::path folder = root / "trials" / ("t" + std::to_string(i));
            fs::create_directories(folder);
            for (const auto& [name, content] : old_files) std::ofstream(folder / name, std::ios::binary) << content;
            pids.push_back(
                spawn_child(WEDGEOPT_EXE, run(quick_quad(31, "x"), folder, "t" + std::to_string(i) + ".txt")));
        }
        const auto launched = std::chrono::steady_clock::now();
        for (int i = first; i < first + kAtOnce; ++i) {
            const pid_t pid = pids[static_cast<std::size_t>(i - first)];
            ASSERT_GT(pid, 0);
            const double delay = 1.25 * run_seconds * (i + 0.5) / kTries;
            std::this_thread::sleep_until(launched + std::chrono::duration<double>(delay));
            kill_process_tree(pid);
            finish(pid);
        }
        for (int i = first; i < first + kAtOnce; ++i) {
            SCOPED_TRACE("try " + std::to_string(i));
            const Files files = visible_files(root / "trials" / ("t" + std::to_string(i)));
            EXPECT_EQ(files.size(), old_files.size());
            int old_count = 0, new_count = 0;
            for (const auto& [name, content] : files) {
                ASSERT_TRUE(old_files.count(name)) << "unexpected file " << name;
                bool is_new;
                if (name == "magnet_stats.csv") {
                    EXPECT_TRUE(content == old_table || content == old_table + new_row) << content;
                    is_new = content != old_table;
                } else if (name == "x.pdf") {
                    EXPECT_TRUE(content == old_files.at(name) || complete_pdf(content)) << name;
                    is_new = content != old_files.at(name);
                } else {
                    EXPECT_TRUE(content == old_files.at(name) || content == new_files.at(name)) << name;
                    is_new = content == new_files.at(name);
                }
                (is_new ? new_count : old_count) += 1;
            }
            if (new_count == 0)
                ++unchanged;
            else if (old_count == 0)
                ++replaced;
            else
                ++mixed;
        }
    }
    std::cout << "[ killed   ] " << kTries << " runs killed within " << 1.25 * run_seconds << " s: " << unchanged
              << " left the earlier files, " << replaced << " the new ones, " << mixed
              << " were between renames or before the statistics row\n";

    // A run of the name finishes what killed runs left behind.
    for (int i = 0; i < kTries; ++i) {
        const fs::path folder = root / "trials" / ("t" + std::to_string(i));
        if (hidden_entries(folder).empty()) continue;
        const ProgramResult rerun = run_design(quick_quad(31, "x"), folder);
        EXPECT_EQ(rerun.exit_status, 0) << rerun.output;
        EXPECT_EQ(hidden_entries(folder), std::set<std::string>{}) << folder;
        break;
    }
}

// Runs of one name in one folder at once, each asking for another magnet:
// afterwards the set is the whole set of one of them, every run has its row,
// and no lock or staging folder is left.
TEST(ConcurrentRuns, OfOneNameLeaveTheWholeSetOfOne) {
    constexpr int kRuns = 6;
    ScratchDir scratch;
    const fs::path root = scratch.path();
    std::vector<ChildRun> references, runs;
    for (int i = 0; i < kRuns; ++i) {
        const fs::path folder = root / ("ref" + std::to_string(i));
        fs::create_directories(folder);
        references.push_back(
            ChildRun{quick_quad(30 + i, "x"), folder.string(), (root / ("ref" + std::to_string(i) + ".txt")).string(), {}});
        runs.push_back(ChildRun{quick_quad(30 + i, "x"), (root / "shared").string(),
                                (root / ("run" + std::to_string(i) + ".txt")).string(), {}});
    }
    fs::create_directories(root / "shared");
    for (const ChildOutcome& outcome : run_children(WEDGEOPT_EXE, references, kRuns, 120.0))
        ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
    for (const ChildOutcome& outcome : run_children(WEDGEOPT_EXE, runs, kRuns, 120.0))
        EXPECT_EQ(outcome.exit_status, 0) << outcome.output;

    std::vector<Files> expected;
    std::multiset<std::string> expected_rows;
    for (int i = 0; i < kRuns; ++i) {
        Files files = visible_files(root / ("ref" + std::to_string(i)));
        const std::string table = files.at("magnet_stats.csv");
        expected_rows.insert(table.substr(table.find('\n') + 1));
        files.erase("magnet_stats.csv");
        expected.push_back(files);
    }
    Files shared = visible_files(root / "shared");
    const std::vector<std::string> table = lines_of(shared.at("magnet_stats.csv"));
    shared.erase("magnet_stats.csv");
    ASSERT_EQ(table.size(), static_cast<std::size_t>(kRuns + 1));
    EXPECT_EQ(std::multiset<std::string>(table.begin() + 1, table.end()), [&] {
        std::multiset<std::string> rows;
        for (const std::string& row : expected_rows) rows.insert(row.substr(0, row.size() - 1));
        return rows;
    }());

    int whole_sets = 0;
    for (const Files& files : expected) {
        bool same = files.size() == shared.size();
        for (const auto& [name, content] : files) {
            if (!same) break;
            const auto found = shared.find(name);
            same = found != shared.end() && (name == "x.pdf" ? complete_pdf(found->second) : found->second == content);
        }
        whole_sets += same;
    }
    EXPECT_EQ(whole_sets, 1) << "the files are not the whole set of one run";
    EXPECT_EQ(hidden_entries(root / "shared"), std::set<std::string>{});
}
