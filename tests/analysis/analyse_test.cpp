#include "analysis/analyse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "io/block_table_reader.h"
#include "magnet/field.h"
#include "support/magnet_fixtures.h"
#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// The design's harmonics table: row 0 the reference component in T/m^(n-1),
// then per order (from the dipole) the normal and skew units.
struct DesignTable {
    double component = 0.0;
    std::vector<double> normal_units, skew_units;
};

DesignTable read_design_table(const fs::path& path) {
    DesignTable table;
    bool first = true;
    for (const std::string& line : lines_of(read_file(path))) {
        if (line.empty()) continue;
        const std::size_t comma = line.find(',');
        const double a = std::stod(line.substr(0, comma));
        const double b = std::stod(line.substr(comma + 1));
        if (first) {
            table.component = a;
            first = false;
        } else {
            table.normal_units.push_back(a);
            table.skew_units.push_back(b);
        }
    }
    return table;
}

// Designed magnets read back from their block tables give the design's own
// harmonics tables to what the table's 9 digits allow: 1e-4 units.  Moving
// every vertex by half a unit of its 9th digit at random moves the units of
// the sextupole design by up to 3e-4 and those of the unfinished ring of
// iters0 (a small quadrupole among large block fields) by up to 1.4e-3.
double units_tolerance(const std::string& design) {
    if (design == "sextupole") return 5e-4;
    if (design == "iters0") return 3e-3;
    return 1e-4;
}

TEST(Analyse, DesignedTablesReproduceTheDesignsHarmonics) {
    int designs = 0;
    for (const auto& entry : fs::directory_iterator(WEDGEOPT_SOURCE_DIR "/tests/golden")) {
        const fs::path harmonics = entry.path() / "magnet_harmonics.csv";
        if (!fs::exists(harmonics) || fs::file_size(harmonics) == 0) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++designs;
        const DesignTable design = read_design_table(harmonics);
        // The design's reference order reads 10000 (to rounding) in its own table.
        int k_ref = 0;
        for (int k = 1; k < static_cast<int>(design.normal_units.size()); ++k)
            if (std::fabs(design.normal_units[k] - 1e4) < std::fabs(design.normal_units[k_ref] - 1e4)) k_ref = k;

        const BlockTable table = BlockTable_read((entry.path() / "magnet.csv").c_str());
        const AnalyseResult result = Magnet_analyse(
            *table.magnet, {.gfr = 0.02, .orders = static_cast<int>(design.normal_units.size()),
                            .reference_poles = 2 * (k_ref + 1)});
        const HarmonicsTable& h = result.harmonics;
        EXPECT_EQ(h.reference_order, k_ref + 1);
        EXPECT_FALSE(h.reference_skew);
        const double tolerance = units_tolerance(entry.path().filename().string());
        EXPECT_NEAR(HarmonicsTable_reference_gradient(h), design.component,
                    tolerance * 1e-4 * std::fabs(design.component));
        for (std::size_t k = 0; k < design.normal_units.size(); ++k) {
            EXPECT_NEAR(HarmonicsTable_units(h, h.normal[k]), design.normal_units[k], tolerance) << "order " << k + 1;
            EXPECT_NEAR(HarmonicsTable_units(h, h.skew[k]), design.skew_units[k], tolerance) << "order " << k + 1;
        }
    }
    EXPECT_GE(designs, 8);
}

// Sizes of the golden quadrupole as the design printed them: area 65.5802
// cm^2, maximum radius 5.55739 cm; the field is a quadrupole, the largest
// harmonic, found without being named, and from the edge sums.
TEST(Analyse, CountsSizesAndTheLargestHarmonic) {
    const BlockTable table = BlockTable_read(WEDGEOPT_SOURCE_DIR "/tests/golden/quadrupole/magnet.csv");
    const AnalyseResult result = Magnet_analyse(*table.magnet, {});
    EXPECT_EQ(result.counts.polys, 16u);
    EXPECT_EQ(result.counts.rects + result.counts.ironwires + result.counts.copperwires + result.counts.copperblocks,
              0u);
    EXPECT_NEAR(result.area * 1e4, 65.5802, 5e-5);
    EXPECT_NEAR(result.max_radius * 100, 5.55739, 5e-6);
    EXPECT_EQ(result.harmonics.reference_order, 2);
    EXPECT_EQ(result.harmonics.normal.size(), 20u);
    EXPECT_TRUE(result.exact);
    // The wedges start at the aperture radius R = 0.03 m: the default radius is 2R/3.
    EXPECT_NEAR(result.clear_radius, 0.03, 1e-9);
    EXPECT_NEAR(result.harmonics.radius, 0.02, 1e-9);
}

// Harmonics by a discrete Fourier analysis of Magnet_field at 512 points,
// independent of the library's 360-point sampling and of its edge sums.
void reference_harmonics(const Magnet& magnet, Point c, double r, int orders, std::vector<double>* normal,
                         std::vector<double>* skew) {
    constexpr int kPoints = 512;
    std::vector<std::complex<double>> sum(static_cast<std::size_t>(orders));
    for (int j = 0; j < kPoints; ++j) {
        const double phi = 2.0 * kPi * j / kPoints;
        const BField b = Magnet_field(magnet, {c.x + r * std::cos(phi), c.y + r * std::sin(phi)});
        for (int k = 0; k < orders; ++k)
            sum[static_cast<std::size_t>(k)] += std::complex<double>(b.by, b.bx) * std::polar(1.0, -k * phi);
    }
    normal->clear();
    skew->clear();
    for (const auto& s : sum) {
        normal->push_back(s.real() / kPoints);
        skew->push_back(s.imag() / kPoints);
    }
}

// Hand-made tables with each element kind, read through the reader, analysed
// off centre: the harmonics are those of the field of every element.
TEST(Analyse, EveryElementKindCountsInTheHarmonics) {
    const std::string header = "Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n";
    const struct {
        const char* what;
        std::string table;
        bool exact;
    } cases[] = {
        {"rectangle", header + "Block 1, 1.2,-0.5, 0.03,0.02,0.03,0.05,0.05,0.05,0.05,0.02\n", true},
        {"polygon", header + "Poly 1, 0.3,1.1, -0.04,0.01,-0.02,0.04,-0.01,0.03\n", true},
        {"iron wire", "Iron wire 1, 0.3,-0.7, 0.02,-0.035,0.004, 0.8, 32,\n", false},
        {"copper wire", "Copper wire 1, -0.03,0.025,0.003, 1500\n", false},
        {"copper block", "Copper block 1, 0.025,-0.04,0.04,-0.02, -800\n", false},
        {"iron plates and a rectangle", "Iron plates at X=+/-,0.05,m\n" + header +
                                            "Block 1, 1.2,-0.5, 0.01,0.02,0.01,0.03,0.02,0.03,0.02,0.02\n",
         false},
        {"everything",
         header + "Block 1, 1.2,-0.5, 0.03,0.02,0.03,0.05,0.05,0.05,0.05,0.02\n" +
             "Poly 1, 0.3,1.1, -0.04,0.01,-0.02,0.04,-0.01,0.03\n" +
             "Iron wire 1, 0.3,-0.7, 0.02,-0.035,0.004, 0.8, 32,\n" + "Copper wire 1, -0.03,0.025,0.003, 1500\n" +
             "Copper block 1, 0.025,-0.04,0.04,-0.02, -800\n" + "Iron plates at X=+/-,0.07,m\n",
         false},
    };
    const Point centre{0.002, -0.001};
    constexpr double kRadius = 0.008;
    constexpr int kOrders = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BlockTable table = BlockTable_parse(c.table, "hand.csv");
        const AnalyseResult result =
            Magnet_analyse(*table.magnet, {.gfr = kRadius, .cx = centre.x, .cy = centre.y, .orders = kOrders});
        EXPECT_EQ(result.exact, c.exact);
        std::vector<double> normal, skew;
        reference_harmonics(*table.magnet, centre, kRadius, kOrders, &normal, &skew);
        const double scale = std::fabs(HarmonicsTable_reference(result.harmonics));
        EXPECT_GT(scale, 1e-6);
        for (int k = 0; k < kOrders; ++k) {
            EXPECT_NEAR(result.harmonics.normal[k], normal[k], 1e-10 * scale) << "order " << k + 1;
            EXPECT_NEAR(result.harmonics.skew[k], skew[k], 1e-10 * scale) << "order " << k + 1;
        }
    }
}

// A line current I at z0 has B_y + i B_x = (mu0 I / 2 pi) / (z - z0), so on
// a circle of radius r about 0: B_n + i A_n = -(mu0 I / 2 pi z0) (r / z0)^(n-1).
// The reference is the dipole; a normal one reads +10000 whatever its sign,
// a skew one counts in the skew part.
TEST(Analyse, LineCurrentGivesTheClosedFormAndItsReference) {
    const struct {
        double cx, cy, current;
        bool skew;
    } cases[] = {{0.05, 0, 1000, false}, {0.05, 0, -1000, false}, {0, 0.04, 700, true}, {0.04, 0.02, -500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wire at " << c.cx << "," << c.cy << " I " << c.current);
        OwnedMagnet magnet;
        dynarray_push(&magnet->copperwires, CopperWire{c.cx, c.cy, 0.001, c.current});
        const double r = 0.02;
        const AnalyseResult result = Magnet_analyse(*magnet, {.gfr = r, .orders = 6});
        const std::complex<double> z0(c.cx, c.cy);
        for (int n = 1; n <= 6; ++n) {
            const std::complex<double> expected = -kMu0 * c.current / (2 * kPi) / z0 * std::pow(r / z0, n - 1);
            EXPECT_NEAR(result.harmonics.normal[n - 1], expected.real(), 1e-12) << "order " << n;
            EXPECT_NEAR(result.harmonics.skew[n - 1], expected.imag(), 1e-12) << "order " << n;
        }
        EXPECT_EQ(result.harmonics.reference_order, 1);
        EXPECT_EQ(result.harmonics.reference_skew, c.skew);
        const double dipole = c.skew ? result.harmonics.skew[0] : result.harmonics.normal[0];
        EXPECT_DOUBLE_EQ(HarmonicsTable_units(result.harmonics, dipole), 1e4);
    }
}

// The default radius is 2/3 of the distance from the centre to the nearest
// element: a corner, an edge, a wire's rim, a plate.
TEST(Analyse, DefaultRadiusClearsTheNearestElement) {
    const struct {
        const char* what;
        std::string table;
        double clear;
    } cases[] = {
        {"rectangle edge", "Block 1, 1,0, 0.03,-0.01,0.03,0.01,0.05,0.01,0.05,-0.01\n", 0.03},
        {"rectangle corner", "Block 1, 1,0, 0.03,0.04,0.03,0.06,0.05,0.06,0.05,0.04\n", 0.05},
        {"triangle edge between far vertices", "Poly 1, 1,0, 0.02,0.05,0.06,0,0.02,-0.05\n", 0.02},
        {"copper wire rim", "Copper wire 1, 0,0.05,0.01, 100\n", 0.04},
        {"iron wire rim", "Iron wire 1, 0.5,0.2, 0,-0.06,0.005, 1, 1,\n", 0.055},
        {"plates nearer than the wire", "Copper wire 1, 0,0.05,0.01, 100\nIron plates at X=+/-,-0.025,m\n", 0.025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BlockTable table = BlockTable_parse(c.table, "clear.csv");
        const AnalyseResult result = Magnet_analyse(*table.magnet, {.orders = 4});
        EXPECT_NEAR(result.clear_radius, c.clear, 1e-15);
        EXPECT_NEAR(result.harmonics.radius, c.clear * 2 / 3, 1e-15);
    }
    // Off centre, the plates at x = +/-0.025 are 0.015 from x = 0.01.
    const BlockTable plates = BlockTable_parse(cases[5].table, "clear.csv");
    EXPECT_NEAR(Magnet_clear_radius(*plates.magnet, {0.01, 0.0}), 0.015, 1e-15);
    EXPECT_EQ(Magnet_clear_radius(*plates.magnet, {0.0, 0.045}), 0.0);  // inside the wire
}

// A given radius beyond the nearest element is refused, naming the element
// and the clear radius; the clear radius itself is accepted.  Python's
// analyse, shim and coil_simulate reach the rule through the library.
TEST(Analyse, GivenRadiusMustStayInTheClearAperture) {
    const struct {
        const char* what;
        std::string table;
        Point centre;
        double clear;
        const char* nearest;
    } cases[] = {
        {"rectangle edge", "Block 1, 1,0, 0.03,-0.01,0.03,0.01,0.05,0.01,0.05,-0.01\n", {0, 0}, 0.03, "rectangular block 1"},
        {"second of two blocks", "Block 1, 1,0, 0.03,0.04,0.03,0.06,0.05,0.06,0.05,0.04\n"
                                 "Poly 2, 1,0, -0.02,0.05,-0.06,0,-0.02,-0.05\n", {0, 0}, 0.02, "polygon block 1 ('2')"},
        {"iron wire off centre", "Copper wire 1, 0,0.05,0.01, 100\nIron wire 1, 0.5,0.2, 0,-0.06,0.005, 1, 1,\n",
         {0, -0.02}, 0.035, "iron wire 1"},
        {"copper wire", "Copper wire 1, 0,0.05,0.01, 100\n", {0, 0}, 0.04, "copper wire 1"},
        {"plates", "Copper wire 1, 0,0.05,0.01, 100\nIron plates at X=+/-,-0.025,m\n", {0.01, 0}, 0.015,
         "the iron plates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BlockTable table = BlockTable_parse(c.table, "clear.csv");
        const AnalyseOptions at_limit{.gfr = c.clear, .cx = c.centre.x, .cy = c.centre.y, .orders = 4};
        EXPECT_NO_THROW(Magnet_analyse(*table.magnet, at_limit));
        AnalyseOptions beyond = at_limit;
        beyond.gfr = 1.01 * c.clear;
        try {
            Magnet_analyse(*table.magnet, beyond);
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& e) {
            const std::string expected =
                string_printf("gfr=%g out of range: the circle of radius %g mm about (%g, %g) mm runs through %s, "
                              "which comes within %g mm of its centre; the harmonics need the circle free of magnet "
                              "material (a radius of at most the clear radius, %g mm)",
                              beyond.gfr, 1e3 * beyond.gfr, 1e3 * c.centre.x, 1e3 * c.centre.y, c.nearest,
                              1e3 * c.clear, 1e3 * c.clear);
            EXPECT_EQ(e.what(), expected);
            EXPECT_EQ(e.source, "analyse");
        }
    }
}

TEST(Analyse, BadOptionsAndMagnetsAreErrors) {
    const BlockTable block = BlockTable_parse("Block 1, 1,0, 0.03,-0.01,0.03,0.01,0.05,0.01,0.05,-0.01\n", "b.csv");
    OwnedMagnet empty;
    const struct {
        const char* what;
        const Magnet* magnet;
        AnalyseOptions options;
        const char* message;
    } cases[] = {
        {"negative radius", block.magnet.operator->(), {.gfr = -0.01}, "gfr=-0.01 out of range: the reference radius"},
        {"radius not a number", block.magnet.operator->(), {.gfr = NAN}, "gfr=nan out of range: the reference radius"},
        {"centre not finite", block.magnet.operator->(), {.cx = INFINITY}, "cx=inf out of range: the centre must lie within 10 m"},
        {"no orders", block.magnet.operator->(), {.orders = 0}, "orders=0 out of range: from 1"},
        {"orders past the sampling", block.magnet.operator->(), {.orders = 181}, "orders=181 out of range: from 1"},
        {"odd pole count", block.magnet.operator->(), {.reference_poles = 3}, "ref=3: the reference is given"},
        {"reference past the orders", block.magnet.operator->(), {.orders = 4, .reference_poles = 10},
         "ref=10: the reference is given"},
        {"centre inside a block", block.magnet.operator->(), {.cx = 0.04}, "the centre (0.04, 0) m lies in or on"},
        {"nothing to analyse", empty.operator->(), {}, "the magnet has no elements"},
        {"zero field", empty.operator->(), {.gfr = 0.01}, "the dipole harmonic at gfr=0.01 m is zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Magnet_analyse(*c.magnet, c.options);
            ADD_FAILURE() << "no error";
        } catch (const WedgeoptError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
