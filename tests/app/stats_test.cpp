// The run statistics row appended to "magnet_stats.csv".
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/stats.h"
#include "core/containers.h"
#include "support/report_capture.h"
#include "support/scratch_dir.h"

namespace {

const std::string kHeader =
    "Filename, Dipole (T),Quad (T/m),B_r (T),R_aperture (mm),y_oval (mm),y_midplane (mm),th_midplane (degrees),"
    "x_goodfield (mm),R_goodfield (mm), Midplanes,Halfoff,Removeadjacent,Symmetry, Wedges, Area (cm^2),"
    "Max radius (cm),Strength error (relative),Max harmonic (units),FOM (units)\n";

// A wanted field: normal and skew coefficients on a goal circle.
struct Goal {
    Goal(std::vector<double> normal_coefficients, std::vector<double> skew_coefficients, double gfr, double x = 0.0)
        : normal(vector_new(static_cast<uint32_t>(normal_coefficients.size()))),
          skew(vector_new(static_cast<uint32_t>(skew_coefficients.size()))) {
        for (std::size_t i = 0; i < normal_coefficients.size(); ++i) normal[i] = normal_coefficients[i];
        for (std::size_t i = 0; i < skew_coefficients.size(); ++i) skew[i] = skew_coefficients[i];
        goal = MultipoleGoal{nullptr, Point{x, 0.0}, gfr, normal.get(), skew.get()};
    }
    OwnedVector normal;
    OwnedVector skew;
    MultipoleGoal goal;
};

// Harmonics of a "final magnet" on the goal circle, set by hand.
struct Harmonics {
    explicit Harmonics(uint32_t orders) : normal(vector_new(orders)), skew(vector_new(orders)) {}
    OwnedVector normal;
    OwnedVector skew;
};

HalbachSpec test_spec() {
    // R, Br, wedges, midplanes, halfoff, removeadjacent, symmetry, ymidplane, thmidplane
    return HalbachSpec{0.03, 1.07, 16, 2, 0, 1, 2, 0.003, 0.5};
}

// One block, 2 cm x 4 cm with its far corner at (3 cm, 4 cm): area 8 cm^2,
// maximum radius 5 cm.
OwnedMagnet test_magnet() {
    Magnet magnet = Magnet_init();
    PolyBlock block{};
    block.By = 1.07;
    dynarray_init(&block.vertices, sizeof(Point));
    for (const Point p : {Point{0.01, 0.0}, Point{0.01, 0.04}, Point{0.03, 0.04}, Point{0.03, 0.0}})
        dynarray_push(&block.vertices, p);
    dynarray_push(&magnet.polys, block);
    return OwnedMagnet(magnet);
}

// The columns 1 to 17 that all quadrupole rows below share.
const std::string kQuadRowStart = "magnet.csv, 0,30, 1.07,30,0,3,28.6478898,1,20, 2,0,1,2, 16, 8,5";

// Every test runs in a fresh temporary working directory, removed afterwards.
class MagnetStats : public InScratchWorkDir {
protected:
    // A quadrupole of 30 T/m on a 20 mm goal circle centred at x = 1 mm,
    // met exactly, with 3 units of normal 12-pole and -4 units of skew
    // sextupole: max harmonic 4, FOM 5.
    Goal quad_goal{{0.0, 30.0}, {0.0, 0.0}, 0.02, 0.001};
    Harmonics exact_quad() const {
        Harmonics h(6);
        const double reference = 30.0 * 0.02;
        h.normal[1] = reference;
        h.normal[5] = 3e-4 * reference;
        h.skew[2] = -4e-4 * reference;
        return h;
    }
    void write(const Goal& g, const Harmonics& h, double yoval, int converged, int reference_order,
               const char* base = "magnet.csv") {
        write_magnet_stats(g.goal, test_spec(), yoval, base, *magnet_, h.normal.get(), h.skew.get(), converged,
                           reference_order, "magnet_stats.csv");
    }

    OwnedMagnet magnet_ = test_magnet();
};

TEST_F(MagnetStats, FirstRunWritesTheHeaderAndLaterRunsAppendOneRowEach) {
    const Harmonics h = exact_quad();
    write(quad_goal, h, 0.0, 1, 1);
    const std::string row = kQuadRowStart + ",0,4,5\n";
    EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + row);
    write(quad_goal, h, 0.0, 1, 1);
    EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + row + row);
}

TEST_F(MagnetStats, EmptyExistingTableGetsTheHeader) {
    // An empty file is a table nobody has started: it gets the header too.
    std::ofstream("magnet_stats.csv").close();
    write(quad_goal, exact_quad(), 0.0, 1, 1);
    EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + kQuadRowStart + ",0,4,5\n");
}

TEST_F(MagnetStats, RowEndsDependOnApertureAndConvergence) {
    struct Case {
        const char* label;
        double yoval;
        int converged;
        std::string expected;
    };
    const std::string oval_start = "magnet.csv, 0,30, 1.07,30,12,3,28.6478898,1,20, 2,0,1,2, 16, 8,5";
    const Case cases[] = {
        {"round, converged", 0.0, 1, kQuadRowStart + ",0,4,5\n"},
        {"round, not converged", 0.0, 0, kQuadRowStart + ",0,4,5,Not converged\n"},
        {"oval, converged", 0.012, 1, oval_start + "\n"},
        {"oval, not converged", 0.012, 0, oval_start + ",Not converged\n"},
    };
    const Harmonics h = exact_quad();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove("magnet_stats.csv");
        write(quad_goal, h, c.yoval, c.converged, 1);
        EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + c.expected);
    }
}

TEST_F(MagnetStats, HarmonicsAreReadButLeftUnchanged) {
    const Harmonics h = exact_quad();
    const OwnedVector normal_before(vector_copy(h.normal.get()));
    const OwnedVector skew_before(vector_copy(h.skew.get()));
    write(quad_goal, h, 0.0, 1, 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(h.normal[i], normal_before[i]) << i;
        EXPECT_EQ(h.skew[i], skew_before[i]) << i;
    }
}

TEST_F(MagnetStats, ReferenceOrderResidualEntersMaxHarmonicAndFom) {
    // 12 units too strong and 5 units of normal octupole: strength error
    // 0.0012, the largest harmonic is the reference order's, FOM 13.
    Harmonics h(6);
    const double reference = 30.0 * 0.02;
    h.normal[1] = reference * (1 + 12e-4);
    h.normal[3] = 5e-4 * reference;
    write(quad_goal, h, 0.0, 1, 1);
    EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + kQuadRowStart + ",0.0012,12,13\n");
}

TEST_F(MagnetStats, DipoleOnlyRequestHasNoQuadColumn) {
    // n = 1: column 3 is 0.  Residuals are in units of 1e-4 of 0.3 T.
    const Goal dipole({0.3}, {0.0}, 0.02);
    Harmonics h(20);
    h.normal[0] = 0.3 * (1 - 1e-4);
    h.normal[2] = 2e-4 * 0.3;
    h.skew[1] = 2e-4 * 0.3;
    write(dipole, h, 0.0, 1, 0, "dip.csv");
    EXPECT_EQ(read_file("magnet_stats.csv"),
              kHeader + "dip.csv, 0.3,0, 1.07,30,0,3,28.6478898,0,20, 2,0,1,2, 16, 8,5,-0.0001,2,3\n");
}

TEST_F(MagnetStats, ZeroWantedReferenceLeavesTheFiguresEmpty) {
    // A skew-only request normalised by the normal reference coefficient,
    // which is 0: no scale, so no figures rather than inf or nan.
    const Goal skew_only({0.0, 0.0}, {0.0, 0.5}, 0.02);
    Harmonics h(3);
    for (int i = 0; i < 3; ++i) {
        h.normal[i] = 0.1 * (i + 1);
        h.skew[i] = -0.1 * (i + 1);
    }
    write(skew_only, h, 0.0, 1, 1);
    const std::string start = "magnet.csv, 0,0, 1.07,30,0,3,28.6478898,0,20, 2,0,1,2, 16, 8,5";
    EXPECT_EQ(read_file("magnet_stats.csv"), kHeader + start + ",,,\n");
}

TEST_F(MagnetStats, ConcurrentRunsNeverInterleaveRowsOrRepeatTheHeader) {
    // Eight processes, as in a parameter sweep, each appending 50 rows.
    constexpr int kProcesses = 8;
    constexpr int kRows = 50;
    const Harmonics h = exact_quad();
    // All children wait at a gate (a pipe the parent closes) so that their
    // first rows, and the test for a new table, really race.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            for (int i = 0; i < kRows; ++i) {
                const std::string base = "run" + std::to_string(p) + "_" + std::to_string(i) + ".csv";
                write(quad_goal, h, 0.0, 1, 1, base.c_str());
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string text = read_file("magnet_stats.csv");
    ASSERT_EQ(text.substr(0, kHeader.size()), kHeader);
    const std::vector<std::string> lines = lines_of(text.substr(kHeader.size()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kRows));
    const std::string tail = kQuadRowStart.substr(std::string("magnet.csv").size()) + ",0,4,5";
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        const std::size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        EXPECT_EQ(line.substr(comma), tail) << line;
        EXPECT_TRUE(seen.insert(line.substr(0, comma)).second) << "row twice: " << line;
    }
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(seen.count("run" + std::to_string(p) + "_" + std::to_string(i) + ".csv"), 1u) << p << " " << i;
}

// A name with a comma, a quote or a line break is one quoted field (RFC 4180),
// read back by Python's csv module as the name; other names stay unquoted.
TEST_F(MagnetStats, NamesWithCommasQuotesOrLineBreaksStayOneField) {
    const std::vector<std::string> names = {"plain.csv", "a,b.csv", "say \"hi\".csv", "two\nlines.csv",
                                            "cr\rlf.csv", "\",\n\".csv"};
    for (const std::string& name : names) write(quad_goal, exact_quad(), 0.0, 1, 1, name.c_str());
    const std::string table = read_file("magnet_stats.csv");
    EXPECT_NE(table.find("\nplain.csv, 0,30,"), std::string::npos) << table;

    // Each row as the name's field count and the name in hex (line breaks survive).
    std::ofstream("read.py") << "import csv, sys\n"
                                "for row in csv.reader(open('magnet_stats.csv', newline='')):\n"
                                "    print(len(row), row[0].encode().hex())\n";
    ASSERT_EQ(std::system("/usr/bin/python3 read.py > rows.txt"), 0);
    const std::vector<std::string> rows = lines_of(read_file("rows.txt"));
    ASSERT_EQ(rows.size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string hex;
        for (const unsigned char c : names[i]) {
            hex += "0123456789abcdef"[c >> 4];
            hex += "0123456789abcdef"[c & 15];
        }
        EXPECT_EQ(rows[i + 1], "20 " + hex) << names[i];
    }
}

TEST_F(MagnetStats, TableThatCannotBeOpenedIsFatal) {
    // Tests run as root, for whom a read-only folder is still writable; a
    // directory in the table's place fails for every user.
    std::filesystem::create_directory("magnet_stats.csv");
    ReportCapture capture;
    try {
        write(quad_goal, exact_quad(), 0.0, 1, 1);
        ADD_FAILURE() << "no fatal report";
    } catch (const FatalReport& fatal) {
        EXPECT_STREQ(fatal.what(), "Cannot open magnet_stats.csv for writing: Is a directory");
        EXPECT_EQ(fatal.source, "wedgeopt_tool");
    }
}

}  // namespace
