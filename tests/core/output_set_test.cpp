// The output set: files replaced together or not at all, under an exclusive
// lock of their name that leaves no file behind.
#include "core/output_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/output_file.h"
#include "core/path_lock.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) {
    FILE* file = output_file_open(path.c_str(), "w", "test");
    std::fputs(text.c_str(), file);
    output_file_close(file, path.c_str(), "test");
}

// Every name in `folder`, hidden ones included.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class OutputSetTest : public InScratchWorkDir {
protected:
    void SetUp() override {
        fs::create_directory("out");
        std::ofstream("out/a.csv") << "old table";
        std::ofstream("out/a.ps") << "old drawing";
        std::ofstream("out/a.pdf") << "old pdf";
    }
    static void expect_old_contents() {
        EXPECT_EQ(read("out/a.csv"), "old table");
        EXPECT_EQ(read("out/a.ps"), "old drawing");
        EXPECT_EQ(read("out/a.pdf"), "old pdf");
    }
};

TEST_F(OutputSetTest, CommitReplacesTheWholeSetAndLeavesNothingElse) {
    {
        OutputSet set("out/a", "test");
        set.write("out/a.csv", [](const std::string& path) { write_text(path, "new table"); });
        set.write("out/a.ps", [](const std::string& path) { write_text(path, "new drawing"); });
        // A name pattern: the writer picks the file.
        set.write("out/a_%s.csv", [](const std::string& path) {
            const std::size_t at = path.rfind("%s");
            write_text(path.substr(0, at) + 'h' + path.substr(at + 2), "new midplane");
        });
        set.drop("out/a.pdf");
        expect_old_contents();  // nothing is replaced before the commit
        // Staged beside the targets under one hidden prefix, no folder: the
        // prefix, then what a target's name adds to the set's name.
        const std::string staged = fs::path(set.staging_path("out/a.csv")).filename().string();
        ASSERT_EQ(staged.size(), std::string(".a.tmp-XXXXXX..csv").size()) << staged;
        const std::string tag = staged.substr(0, staged.size() - std::string("..csv").size());
        EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf", ".a.lock", tag + "..csv",
                                                         tag + "..ps", tag + "._h.csv"}));
        // A target whose name does not begin with the set's: "+" and its whole name.
        EXPECT_EQ(set.staging_path("out/b.csv"), "out/" + tag + "+b.csv");
        set.commit();
    }
    EXPECT_EQ(read("out/a.csv"), "new table");
    EXPECT_EQ(read("out/a.ps"), "new drawing");
    EXPECT_EQ(read("out/a_h.csv"), "new midplane");
    EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a_h.csv"}));
}

TEST_F(OutputSetTest, AnyFailureLeavesTheEarlierFiles) {
    const auto new_table = [](const std::string& path) { write_text(path, "new table"); };
    const struct {
        const char* what;
        std::function<void(OutputSet&)> run;
        const char* message;  // of the WedgeoptError; empty: another exception
    } cases[] = {
        {"a writer fails: the message names the target",
         [&](OutputSet& set) {
             set.write("out/a.csv", new_table);
             set.write("out/a.ps", [](const std::string& path) {
                 throw_error("writer", "Error writing " + path + ": No space left on device");
             });
         },
         "Error writing out/a.ps: No space left on device"},
        {"a target became a folder before the commit",
         [&](OutputSet& set) {
             set.write("out/a.csv", new_table);
             set.write("out/a.ps", new_table);
             fs::remove("out/a.ps");
             fs::create_directory("out/a.ps");
             set.commit();
         },
         "Cannot open out/a.ps for writing: Is a directory"},
        {"a target became a FIFO before the commit",
         [&](OutputSet& set) {
             set.write("out/a.csv", new_table);
             set.write("out/a.ps", new_table);
             fs::remove("out/a.ps");
             ASSERT_EQ(mkfifo("out/a.ps", 0666), 0);
             set.commit();
         },
         "out/a.ps exists and is not a regular file (a FIFO): remove it or choose another name"},
        {"a link planted at a staged name is refused, not written through",
         [&](OutputSet& set) {
             fs::create_symlink(fs::absolute("victim"), set.staging_path("out/a.csv"));
             set.write("out/a.csv", new_table);
         },
         "Cannot open out/a.csv for writing: Too many levels of symbolic links"},
        {"another exception before the commit",
         [&](OutputSet& set) {
             set.write("out/a.csv", new_table);
             set.drop("out/a.pdf");
             throw std::runtime_error("stopped");
         },
         ""},
    };
    std::ofstream("victim") << "the user's own file";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        try {
            OutputSet set("out/a", "test");
            c.run(set);
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(c.message), "") << error.what();
        }
        if (fs::is_directory("out/a.ps") || fs::is_fifo("out/a.ps")) {
            fs::remove("out/a.ps");
            std::ofstream("out/a.ps") << "old drawing";
        }
        expect_old_contents();
        EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf"}));
        EXPECT_EQ(read("victim"), "the user's own file");
        fs::remove_all("out");
        fs::create_directory("out");
    }
}

// A run killed while writing leaves its staged files (or, from an earlier
// version, its staging folder); the next set of the same name (which holds
// the name's lock, so no live run owns them) removes them, and leaves those
// of other names and anything not made by a set.
TEST_F(OutputSetTest, StagedFilesOfAKilledRunGoWithTheNextSetOfItsName) {
    for (const char* folder : {"out/.a.tmp-AbC123", "out/.b.tmp-AbC123", "out/.a.tmp-AbC1234"}) {
        fs::create_directory(folder);
        std::ofstream(fs::path(folder) / "a.csv") << "half";
    }
    std::ofstream("out/.a.tmp-XyZ789") << "a file of that name is not a staging folder";
    for (const char* file : {"out/.a.tmp-Qrs456..csv", "out/.a.tmp-Qrs456._h.csv", "out/.a.tmp-Qrs456+b.csv",
                             "out/.b.tmp-Qrs456..csv", "out/.a.tmp-Qrs45..csv", "out/.a.tmp-Qrs456.",
                             "out/.a.tmp-Qrs456-x.csv"})
        std::ofstream(file) << "half";
    {
        OutputSet set("out/a", "test");
        set.write("out/a.csv", [](const std::string& path) { write_text(path, "new table"); });
        set.commit();
    }
    EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf", ".b.tmp-AbC123", ".a.tmp-AbC1234",
                                                     ".a.tmp-XyZ789", ".b.tmp-Qrs456..csv", ".a.tmp-Qrs45..csv",
                                                     ".a.tmp-Qrs456.", ".a.tmp-Qrs456-x.csv"}));
    EXPECT_EQ(read("out/a.csv"), "new table");
}

// A run stopped inside its renames leaves the marker naming its staging
// prefix, whose files were all complete: the next set of the name moves them
// in and removes the names the marker lists.  A marker without its closing
// line was cut short before any rename: it is only removed, and the staged
// files go.  Neither is left behind.  Files staged in a folder of the
// prefix's name (earlier versions) are treated alike.
TEST_F(OutputSetTest, MarkerOfAStoppedRenameIsCompletedByTheNextSetOfItsName) {
    const struct {
        const char* what;
        const char* marker;
        bool in_folder;     // staged in the folder .a.tmp-AbC123, else beside as .a.tmp-AbC123..csv
        const char* table;  // out/a.csv after the next set is opened
        bool pdf_left;
    } cases[] = {
        {"whole marker: rolled forward", ".a.tmp-AbC123\na.pdf\nend\n", false, "staged table", false},
        {"marker cut short: only removed", ".a.tmp-AbC123\na.pdf\n", false, "old table", true},
        {"whole marker, staging folder: rolled forward", ".a.tmp-AbC123\na.pdf\nend\n", true, "staged table", false},
        {"marker cut short, staging folder: only removed", ".a.tmp-AbC123\na.pdf\n", true, "old table", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.in_folder) {
            fs::create_directory("out/.a.tmp-AbC123");
            std::ofstream("out/.a.tmp-AbC123/a.csv") << "staged table";
        } else {
            std::ofstream("out/.a.tmp-AbC123..csv") << "staged table";
            std::ofstream("out/.a.tmp-AbC123+b.csv") << "staged other";
        }
        std::ofstream("out/.a.renaming") << c.marker;
        {
            OutputSet set("out/a", "test");
            EXPECT_EQ(read("out/a.csv"), c.table);
            EXPECT_EQ(fs::exists("out/a.pdf"), c.pdf_left);
            EXPECT_EQ(set.recovered().empty(), c.pdf_left) << set.recovered();
        }
        std::set<std::string> expected = {"a.csv", "a.ps"};
        if (c.pdf_left) expected.insert("a.pdf");
        if (!c.in_folder && !c.pdf_left) expected.insert("b.csv");  // rolled forward under its whole name
        EXPECT_EQ(entries("out"), expected);
        fs::remove_all("out");
    }
}

// A single file is written beside its target as ".NAME.part" and renamed
// over it: a part file left by a killed run is made anew (a link planted in
// its place is not written through, and the file gets a new file's
// permissions), a failing writer leaves the earlier file and nothing else,
// and what an earlier set of the name left unfinished is completed first.
TEST_F(OutputSetTest, SingleFileIsWrittenBesideItsTargetAndRenamed) {
    const auto single = [](const std::string& text) {
        write_output_file("out/a.csv", "test", [&](const std::string& path) {
            EXPECT_EQ(path, "out/.a.csv.part");
            write_text(path, text);
        });
    };
    std::ofstream("victim") << "not to be written";
    fs::create_symlink(fs::absolute("victim"), "out/.a.csv.part");
    const mode_t mask = ::umask(022);
    single("new table");
    ::umask(mask);
    EXPECT_EQ(read("out/a.csv"), "new table");
    EXPECT_EQ(read("victim"), "not to be written");
    EXPECT_EQ(fs::status("out/a.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf"}));

    try {
        write_output_file("out/a.csv", "test", [](const std::string& path) {
            write_text(path, "half");
            throw_error("test", "Error writing " + path + ": No space left on device");
        });
        ADD_FAILURE() << "the writer's error was not passed on";
    } catch (const WedgeoptError& error) {
        EXPECT_STREQ(error.what(), "Error writing out/a.csv: No space left on device");
    }
    EXPECT_EQ(read("out/a.csv"), "new table");
    EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf"}));

    // A FIFO in the part file's place is refused, not opened.
    ASSERT_EQ(::mkfifo("out/.a.csv.part", 0644), 0);
    EXPECT_THROW(single("blocked"), WedgeoptError);
    fs::remove("out/.a.csv.part");

    // A stopped rename of an earlier set of this name is rolled forward first.
    fs::create_directory("out/.a.csv.tmp-AbC123");
    std::ofstream("out/.a.csv.tmp-AbC123/a.csv") << "staged table";
    std::ofstream("out/.a.csv.renaming") << ".a.csv.tmp-AbC123\nend\n";
    write_output_file("out/a.csv", "test", [](const std::string& path) {
        EXPECT_EQ(read("out/a.csv"), "staged table");
        write_text(path, "newest table");
    });
    EXPECT_EQ(read("out/a.csv"), "newest table");
    EXPECT_EQ(entries("out"), (std::set<std::string>{"a.csv", "a.ps", "a.pdf"}));
}

// Threads lock like processes (each lock opens the file anew): one holder at
// a time; a lock file left by a killed run is taken over, and none is left.
TEST(PathLockTest, OneHolderAtATimeAndNoLockFileLeft) {
    ScratchWorkDir work;
    std::ofstream("x.lock").close();  // left by a killed run
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> sections{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                const PathLock lock("x.lock", "test");
                const int now = ++inside;
                int seen = most_inside.load();
                while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));  // widens the window for a second holder
                --inside;
                ++sections;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(sections.load(), 100);
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_FALSE(fs::exists("x.lock"));
}

}  // namespace
