#include "design/result_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "design/design.h"
#include "io/block_table.h"
#include "io/fieldmap.h"
#include "io/opera.h"
#include "io/postscript.h"
#include "support/magnet_fixtures.h"
#include "support/report_capture.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// A scratch tree: root/work is the working directory of the test, root/bin
// holds a stand-in ps2pdf that records its arguments and the files present
// (hidden ones included) in the folder it runs in, and PATH starts with
// root/bin.
class ResultFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wedgeopt-resultfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "work");
        fs::create_directory(root_ / "bin");
        fs::create_directory(root_ / "empty");
        saved_cwd_ = fs::current_path();
        fs::current_path(root_ / "work");
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        log_ = (root_ / "ps2pdf.log").string();

        std::ofstream script(root_ / "bin" / "ps2pdf");
        script << "#!/bin/sh\n"
                  "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; ls -1A; } >> \""
               << log_ << "\"\n";
        script.close();
        fs::permissions(root_ / "bin" / "ps2pdf", fs::perms::owner_all);
        use_fake_ps2pdf();
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::current_path(saved_cwd_);
        fs::remove_all(root_);
    }

    void use_fake_ps2pdf() { setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1); }
    void use_no_ps2pdf() { setenv("PATH", (root_ / "empty").string().c_str(), 1); }
    void use_system_path() { setenv("PATH", saved_path_.c_str(), 1); }

    static std::string read(const fs::path& path) { return read_file(path); }
    std::string ps2pdf_log() const { return read(log_); }
    static std::set<std::string> work_files() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename());
        return names;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_, saved_cwd_;
    std::string saved_path_, log_;
};

// Two wedges of a small ring and one goal circle of 2 mm.
struct Design {
    OwnedMagnet magnet;
    Goals goals;
    Design() {
        add_polygon(magnet.get(), 0, 1.07, {{0.02, -0.005}, {0.02, 0.005}, {0.03, 0.008}, {0.03, -0.008}});
        add_polygon(magnet.get(), 0, 1.07, {{-0.03, -0.008}, {-0.03, 0.008}, {-0.02, 0.005}, {-0.02, -0.005}});
        goals.add(0, 0, 0.002);
    }
};

TEST(PathWithExtensionTest, ReplacesTheLastExtension) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"magnet.csv", "magnet.ps"},
        {"run.1.csv", "run.1.ps"},  // only the last dot
        {"x", "x.ps"},
        {".x", ".x.ps"},            // a leading dot is no extension
        {"a.", "a.ps"},
        {"dir.d/x", "dir.ps"},      // the search does not stop at '/'
        {"", ".ps"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_with_extension(c.path, "ps"), c.expected) << c.path;
    EXPECT_EQ(path_with_extension("magnet.csv", "comi"), "magnet.comi");
}

// The files and their content are those of the writers called with the
// design's arguments (mesh 0.05 R, the program-wide length), in order: the
// converter sees the block table and the drawing, nothing written after it,
// and is told the PDF's name: it runs in the set's private folder, on a
// copy of the staged drawing under its own name.  Nothing else is left in
// the folder.
TEST_F(ResultFilesTest, WritesEveryFileInOrder) {
    Design design;
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 0.25);

    fs::create_directory("ref");
    Magnet_save(*design.magnet, "ref/magnet.csv", nullptr, 0);
    Magnet_ps(*design.magnet, "ref/magnet.ps", design.goals.get(), 0);
    Magnet_opera2d(*design.magnet, "ref/magnet.comi", 0.001);
    Magnet_opera3d(*design.magnet, "ref/magnet.csv_3d.comi", 0.25);
    Magnet_midplane_csv(*design.magnet, design.goals.get(), "ref/magnet.csv_%smidplane.csv");

    const std::set<std::string> expected = {"magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi",
                                            "magnet.csv_hmidplane.csv", "ref"};
    EXPECT_EQ(work_files(), expected);
    for (const std::string& name : expected) {
        if (name == "ref") continue;
        const std::string text = read(name);
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(text, read("ref/" + name)) << name;
    }
    EXPECT_NE(read("magnet.csv_3d.comi").find("DISTANCE=250 "), std::string::npos);
    EXPECT_NE(read("magnet.comi").find(" N=10\n"), std::string::npos);  // a 10 mm edge in 1 mm meshes
    EXPECT_EQ(ps2pdf_log(), "argc=2\narg=./magnet.ps\narg=./magnet.pdf\nmagnet.ps\n");
}

// Names from the user: dots, '%' and characters a command interpreter would
// act on reach the files and the converter unchanged.  The converter gets
// "./" and the file names, so a leading '-' or '@' is not read as an option
// or an argument file; in the PDF's name (which Ghostscript reads as a page
// pattern) '%' is doubled.
TEST_F(ResultFilesTest, NamesFromTheBase) {
    const struct {
        const char* base;
        const char* arguments;
        std::vector<std::string> files;
    } cases[] = {
        {"run.1.csv",
         "arg=./run.1.ps\narg=./run.1.pdf\n",
         {"run.1.csv", "run.1.ps", "run.1.comi", "run.1.csv_3d.comi", "run.1.csv_hmidplane.csv"}},
        {"a b;$(touch pwned)'q.csv",
         "arg=./a b;$(touch pwned)'q.ps\narg=./a b;$(touch pwned)'q.pdf\n",
         {"a b;$(touch pwned)'q.csv", "a b;$(touch pwned)'q.ps", "a b;$(touch pwned)'q.comi",
          "a b;$(touch pwned)'q.csv_3d.comi", "a b;$(touch pwned)'q.csv_hmidplane.csv"}},
        {"100%s%d%n.csv",
         "arg=./100%s%d%n.ps\narg=./100%%s%%d%%n.pdf\n",
         {"100%s%d%n.csv", "100%s%d%n.ps", "100%s%d%n.comi", "100%s%d%n.csv_3d.comi", "100%s%d%n.csv_hmidplane.csv"}},
        {"-x.csv", "arg=./-x.ps\narg=./-x.pdf\n", {"-x.csv", "-x.ps", "-x.comi", "-x.csv_3d.comi", "-x.csv_hmidplane.csv"}},
        {"@x.csv", "arg=./@x.ps\narg=./@x.pdf\n", {"@x.csv", "@x.ps", "@x.comi", "@x.csv_3d.comi", "@x.csv_hmidplane.csv"}},
    };
    Design design;
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        fs::remove(root() / "ps2pdf.log");
        write_result_files(*design.magnet, design.goals.get(), c.base, 0.02, 1.23456);
        EXPECT_EQ(work_files(), std::set<std::string>(c.files.begin(), c.files.end())) << c.base;
        const std::string log = ps2pdf_log();
        EXPECT_EQ(log.substr(0, std::strlen("argc=2\n") + std::strlen(c.arguments)),
                  std::string("argc=2\n") + c.arguments)
            << c.base;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root()))
        EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos) << entry.path();
}

// A base in another folder: the converter runs in the set's private folder
// beside the drawing (its listing is the copy of the drawing) with the
// files' own names, so a PDF could only appear next to the drawing.
TEST_F(ResultFilesTest, ConverterRunsBesideTheDrawing) {
    Design design;
    fs::create_directories("sub/-deep");
    write_result_files(*design.magnet, design.goals.get(), "sub/-deep/-d.csv", 0.02, 1.23456);
    EXPECT_EQ(ps2pdf_log(), "argc=2\narg=./-d.ps\narg=./-d.pdf\n-d.ps\n");
    EXPECT_EQ(work_files(), std::set<std::string>{"sub"});
    EXPECT_TRUE(fs::exists("sub/-deep/-d.ps"));

    const std::string absolute = (root() / "work" / "sub" / "abs.csv").string();
    fs::remove(root() / "ps2pdf.log");
    write_result_files(*design.magnet, design.goals.get(), absolute.c_str(), 0.02, 1.23456);
    EXPECT_EQ(ps2pdf_log(), "argc=2\narg=./abs.ps\narg=./abs.pdf\nabs.ps\n");
    EXPECT_TRUE(fs::exists("sub/abs.ps"));
}

TEST_F(ResultFilesTest, MissingConverterLeavesThePostScript) {
    use_no_ps2pdf();
    EXPECT_FALSE(run_ps2pdf("nothing.ps", "nothing.pdf", 60));
    Design design;
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 1.23456);
    const std::set<std::string> expected = {"magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi",
                                            "magnet.csv_hmidplane.csv"};
    EXPECT_EQ(work_files(), expected);
}

// A failed or missing conversion leaves no PDF: neither a stale one of an
// earlier design beside the new drawing nor a half-written one.
TEST_F(ResultFilesTest, FailedConversionLeavesNoPdf) {
    Design design;
    std::ofstream("magnet.pdf") << "%PDF- of an earlier design";
    use_no_ps2pdf();
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 1.23456);
    EXPECT_FALSE(fs::exists("magnet.pdf"));
    EXPECT_TRUE(fs::exists("magnet.ps"));

    // A converter that writes part of the PDF and fails.
    fs::create_directory(root() / "failing");
    std::ofstream(root() / "failing" / "ps2pdf")
        << "#!/bin/sh\nf=${1##*/}\nprintf '%%PDF-half' > \"${f%.ps}.pdf\"\nexit 1\n";
    fs::permissions(root() / "failing" / "ps2pdf", fs::perms::owner_all);
    setenv("PATH", (root() / "failing").string().c_str(), 1);
    EXPECT_FALSE(run_ps2pdf("magnet.ps", "magnet.pdf", 60));
    EXPECT_TRUE(fs::exists("magnet.pdf"));  // the stand-in did write it
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 1.23456);
    EXPECT_FALSE(fs::exists("magnet.pdf"));
    EXPECT_TRUE(fs::exists("magnet.ps"));
}

// Someone who may write in the targets' folder and plants a link at the
// staged PDF's name while the converter runs (the stand-in does it from the
// private folder, whose name is the set's prefix) takes nothing: the
// converter writes in the private folder, the PDF replaces the link, and the
// file the link pointed to is untouched.
TEST_F(ResultFilesTest, LinkPlantedBesideTheTargetsIsNotWrittenThrough) {
    Design design;
    std::ofstream(root() / "victim") << "the user's own file";
    fs::create_directory(root() / "planting");
    std::ofstream(root() / "planting" / "ps2pdf")
        << "#!/bin/sh\nln -s '" << (root() / "victim").string()
        << "' \"../$(basename \"$PWD\")..pdf\"\nprintf '%%PDF-made' > magnet.pdf\n";
    fs::permissions(root() / "planting" / "ps2pdf", fs::perms::owner_all);
    setenv("PATH", ((root() / "planting").string() + ":/usr/bin:/bin").c_str(), 1);
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 1.23456);
    EXPECT_EQ(read(root() / "victim"), "the user's own file");
    EXPECT_FALSE(fs::is_symlink("magnet.pdf"));
    EXPECT_EQ(read("magnet.pdf"), "%PDF-made");
    EXPECT_EQ(work_files(), (std::set<std::string>{"magnet.csv", "magnet.ps", "magnet.pdf", "magnet.comi",
                                                   "magnet.csv_3d.comi", "magnet.csv_hmidplane.csv"}));
}

// With the real converter the PDF appears next to the drawing and nowhere
// else, in the working directory or in a folder of its own.
TEST_F(ResultFilesTest, RealConverterMakesThePdf) {
    use_system_path();
    if (std::system("command -v ps2pdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "ps2pdf is not installed";
    Design design;
    write_result_files(*design.magnet, design.goals.get(), "magnet.csv", 0.02, 1.23456);
    ASSERT_TRUE(fs::exists("magnet.pdf"));
    EXPECT_EQ(read("magnet.pdf").substr(0, 5), "%PDF-");

    fs::create_directory("sub");
    const std::set<std::string> before = work_files();
    write_result_files(*design.magnet, design.goals.get(), "sub/-x.csv", 0.02, 1.23456);
    EXPECT_EQ(work_files(), before);
    ASSERT_TRUE(fs::exists("sub/-x.pdf"));
    EXPECT_EQ(read("sub/-x.pdf").substr(0, 5), "%PDF-");
}

// A file that cannot be created is a fatal report naming it and the reason.
TEST_F(ResultFilesTest, UncreatableFileIsFatal) {
    Design design;
    const Magnet& magnet = *design.magnet;
    const GoalFields* goals = design.goals.get();
    const struct {
        const char* what;
        std::function<void()> write;
        const char* path;
    } cases[] = {
        {"block table", [&] { Magnet_save(magnet, "no-dir/m.csv", nullptr, 0); }, "no-dir/m.csv"},
        {"drawing", [&] { Magnet_ps(magnet, "no-dir/m.ps", goals, 0); }, "no-dir/m.ps"},
        {"2-D file", [&] { Magnet_opera2d(magnet, "no-dir/m.comi", 0.001); }, "no-dir/m.comi"},
        {"3-D file", [&] { Magnet_opera3d(magnet, "no-dir/m_3d.comi", 1); }, "no-dir/m_3d.comi"},
        {"field map", [&] { Magnet_fieldmap_csv(magnet, "no-dir/f.csv", {0, 0}, {0, 0}, {1e-4, 1e-4}, 1); },
         "no-dir/f.csv"},
        {"midplane", [&] { Magnet_midplane_csv(magnet, goals, "no-dir/m_%s.csv"); }, "no-dir/m_h.csv"},
        {"result files", [&] { write_result_files(magnet, goals, "no-dir/m.csv", 0.02, 1.23456); }, "no-dir/m.csv"},
    };
    for (const auto& c : cases) {
        ReportCapture capture;
        try {
            c.write();
            ADD_FAILURE() << c.what << ": no fatal report";
        } catch (const FatalReport& report) {
            EXPECT_EQ(std::string(report.what()), std::string("Cannot open ") + c.path +
                                                       " for writing: No such file or directory")
                << c.what;
            EXPECT_EQ(report.source, "wedgeopt") << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(root() / "ps2pdf.log"));
}

}  // namespace
