// The command line against its golden outputs: every case of
// tests/golden/cases is run by the executable in a scratch folder, and every
// file it leaves there, its console text and its exit status must equal the
// kept ones byte for byte.  The PDF carries dates and an ID, so its page is
// compared as rendered by Ghostscript (a 64-bit FNV-1a hash of the 36 dpi
// raw pixels); warnings.log is compared without its date and time.
// tests/golden/make-golden makes the data; a change of output on purpose
// renews it in the same commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(WEDGEOPT_SOURCE_DIR) / "tests" / "golden";

struct GoldenCase {
    std::string name;
    std::vector<std::string> args;
};

std::vector<GoldenCase> golden_cases() {
    std::vector<GoldenCase> cases;
    std::ifstream in(kGolden / "cases");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t bar = line.find('|');
        GoldenCase c{line.substr(0, bar), {}};
        std::istringstream words(line.substr(bar + 1));
        for (std::string word; words >> word;) c.args.push_back(word);
        cases.push_back(c);
    }
    return cases;
}

std::string fnv1a_hex(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

bool have_ghostscript() { return std::system("gs --version > /dev/null 2>&1") == 0; }

// The page of a PDF rendered at 36 dpi, as make-golden renders it.
std::string rendered_page_hash(const fs::path& pdf) {
    const fs::path ppm = pdf.string() + ".ppm";
    const ProgramResult gs = run_program("/usr/bin/gs",
                                         {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r36",
                                          "-sOutputFile=" + ppm.string(), pdf.string()},
                                         pdf.parent_path().string());
    if (gs.exit_status != 0) return "gs failed: " + gs.output;
    const std::string hash = fnv1a_hex(read_file(ppm));
    fs::remove(ppm);
    return hash + "\n";
}

std::string without_log_stamps(const std::string& log) {
    return std::regex_replace(log, std::regex("(^|\n)[0-9]{4}-[A-Za-z]{3}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "),
                              "$1");
}

}  // namespace

TEST(GoldenOutputs, EveryCaseGivesTheKeptFilesConsoleAndStatus) {
    const std::vector<GoldenCase> cases = golden_cases();
    ASSERT_GE(cases.size(), 10u);
    const bool render = have_ghostscript();
    if (!render) std::printf("Ghostscript missing: PDF pages are not compared\n");
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const ProgramResult run = run_program(WEDGEOPT_EXE, c.args, dir.path());
        const fs::path kept = kGolden / c.name;
        EXPECT_EQ(run.output, read_file(kept / "console.txt"));
        EXPECT_EQ(std::to_string(run.exit_status) + "\n", read_file(kept / "status.txt"));

        // The same set of files, each with the kept content.
        std::map<std::string, std::string> produced;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const fs::path path = entry.path();
            const std::string name = path.filename().string();
            if (path.extension() == ".pdf") {
                if (render) produced[name + ".page-fnv1a"] = rendered_page_hash(path);
                else produced[name + ".page-fnv1a"] = read_file(kept / (name + ".page-fnv1a"));
            } else if (name == "warnings.log") {
                produced[name] = without_log_stamps(read_file(path));
            } else {
                produced[name] = read_file(path);
            }
        }
        std::map<std::string, std::string> expected;
        for (const auto& entry : fs::directory_iterator(kept)) {
            const std::string name = entry.path().filename().string();
            if (name == "console.txt" || name == "status.txt") continue;
            expected[name] = read_file(entry.path());
        }
        for (const auto& [name, content] : expected) {
            ASSERT_TRUE(produced.count(name)) << name << " was not written";
            EXPECT_TRUE(produced[name] == content) << name << " differs from " << (kept / name).string();
        }
        for (const auto& [name, content] : produced) EXPECT_TRUE(expected.count(name)) << "unexpected file " << name;
    }
}
