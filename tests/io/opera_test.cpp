/*
 * Checks the Opera command files written for a magnet. The 2-D file is compared whole, along with
 * its per-edge subdivision counts. Mesh and magnet lengths that mean nothing must be refused
 * before any file exists. The 3-D file is compared whole: BH curve, material, wire edges, covers,
 * sweeps and volume angles. A relative permeability must relabel the curve and material, and at 1
 * must leave the default output untouched. Each test writes into a scratch working directory and
 * compares the text read back.
 */
#include "io/opera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"
#include "support/scratch_dir.h"

namespace {

// Runs each test in a fresh temporary working directory, removed afterwards.
using OperaTest = InScratchWorkDir;

// The MATERIALS line every 3-D file carries at the default permeability; the permeable test
// expects MU, the MU components, BASENAME and BH to change with mur.
const char* const kMaterialLine =
    "MATERIALS MU=1.0 HC=0.0 MPHASE=0 MUXX=1.0 MUYY=1.0 MUZZ=1.0 HCX=0.0 HCY=0.0 HCZ=0.0 MAPHASE=0 "
    "SIGANISOTROPY=ISOTROPIC SIGMA=0.0 SPHASE=0 SIGXX=0.0 SIGYY=0.0 SIGZZ=0.0 SAPHASE=0 "
    "EPSANISOTROPY=ISOTROPIC EPSILON=1.0 EPHASE=0 EPSXX=1.0 EPSYY=1.0 EPSZZ=1.0 EAPHASE=0 "
    "KAPANISOTROPY=ISOTROPIC BASENAME=PMmuEqualOne IW=NEO_I JOULEHEAT=YES USESIBC=No "
    "MECHANICALANISOTROPY=Isotropic THERMALEXPANSION=0 GENERALEXPANSION=0 THERMALEXPANSIONX=0 "
    "THERMALEXPANSIONY=0 THERMALEXPANSIONZ=0 GENERALEXPANSIONX=0 GENERALEXPANSIONY=0 GENERALEXPANSIONZ=0 "
    "OPTION=MODIFY MULINEARITY=NONLINEAR MUANISOTROPY=ISOTROPIC BH=PM_BH_Curve\n";

// A triangle magnetised along +y (edges of 10.6, 11.13 and 3.4 mesh lengths),
// a single vertex magnetised along -x, and a block without vertices, which
// the 2-D file leaves out.
TEST_F(OperaTest, TwoDimensionalFileExactText) {
    // add_polygon takes Bx, By, the vertices in metres and an optional name. Here Bx = 0, By = 1.2
    // gives PHASE=90 and Bx = -1, By = 0 gives PHASE=180. The remanence magnitude and the name
    // appear nowhere in the 2-D text.
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 1.2, {{0, 0}, {0, 0.0106}, {0.0034, 0}});
    add_polygon(magnet.get(), 0.5, 0.5, {});
    add_polygon(magnet.get(), -1, 0.0, {{0.01, -0.02}}, "single");
    // Coordinates come out in mm, so 0.0106 m is 10.6 at a mesh of 1 mm. Each CARTESIAN after the
    // first carries N for the edge arriving at it: 10.6 rounds to 11 and the slanted 11.13 to 11.
    // FINISH carries the closing edge, 3.4 rounding to 3. The single vertex closes on itself, so
    // its zero-length edge still gets N=1.
    Magnet_opera2d(*magnet, "m.comi", 0.001);
    EXPECT_EQ(read("m.comi"),
              "TEST DRAW=NO\n"
              "/\n"
              "DRAW SHAPE=POLYGON MATERIAL=8  N=0 PHASE=90.000000000\n"
              "CARTESIAN  XP=0.000000000 YP=0.000000000\n"
              "CARTESIAN  XP=0.000000000 YP=10.600000000 N=11\n"
              "CARTESIAN  XP=3.400000000 YP=0.000000000 N=11\n"
              "FINISH N=3\n"
              "QUITDRAW\n"
              "/\n"
              "DRAW SHAPE=POLYGON MATERIAL=8  N=0 PHASE=180.000000000\n"
              "CARTESIAN  XP=10.000000000 YP=-20.000000000\n"
              "FINISH N=1\n"
              "QUITDRAW\n");
}

// A two-vertex polygon has one edge out and the same edge back. The second vertex's N and FINISH's
// N are therefore equal, and the search below matches both together.
TEST_F(OperaTest, EdgeSubdivisionsRoundAndNeverDropBelowOne) {
    const struct {
        double edge, mesh;
        const char* n;
    } cases[] = {
        {0.0004, 0.001, "N=1"},   // shorter than half a mesh length
        {0.0016, 0.001, "N=2"},   // rounds up
        {0.0024, 0.001, "N=2"},   // rounds down
        {0.0, 0.001, "N=1"},      // zero length
        {0.01, 1e-300, "N=2147483647"},  // a vanishing mesh length: the largest count, not an undefined conversion
    };
    // In the last case 0.01 / 1e-300 is 1e298 meshes, which is clamped to INT_MAX.
    for (const auto& c : cases) {
        OwnedMagnet magnet;
        add_polygon(magnet.get(), 1, 0, {{0, 0}, {c.edge, 0}});
        Magnet_opera2d(*magnet, "edge.comi", c.mesh);
        const std::string text = read("edge.comi");
        EXPECT_NE(text.find(std::string("YP=0.000000000 ") + c.n + "\nFINISH " + c.n + "\n"), std::string::npos)
            << "edge " << c.edge << " mesh " << c.mesh << "\n"
            << text;
    }
}

// A mesh length or a magnet length that means nothing is refused before the
// file is opened.
TEST_F(OperaTest, MeaninglessLengthsAreRefusedWithoutAFile) {
    // Each refusal is checked twice: the call must throw, and no file of that name may exist
    // afterwards. An output file left behind would fail the test.
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0, 0}, {0.01, 0}, {0.01, 0.01}});
    for (const double mesh : {0.0, -0.001, HUGE_VAL, static_cast<double>(NAN)}) {
        EXPECT_THROW(Magnet_opera2d(*magnet, "mesh.comi", mesh), WedgeoptError) << mesh;
        EXPECT_FALSE(std::filesystem::exists("mesh.comi")) << mesh;
    }
    // The 3-D magnet length must be greater than 0 and at most 1000 m, so 2000 is refused as well
    // as 0, negative and NaN.
    for (const double length : {0.0, -1.0, 2000.0, static_cast<double>(NAN)}) {
        EXPECT_THROW(Magnet_opera3d(*magnet, "swept.comi", length), WedgeoptError) << length;
        EXPECT_FALSE(std::filesystem::exists("swept.comi")) << length;
    }
    // Only the wording of the length refusal is pinned down exactly.
    try {
        Magnet_opera3d(*magnet, "swept.comi", -1.0);
    } catch (const WedgeoptError& error) {
        EXPECT_STREQ(error.what(), "length=-1 out of range: the magnet length must be greater than 0 and at most 1000 m");
    }
}

// The opening of every 3-D file, up to the BH curve's first point.
const char* const kHeader3d =
    "/ Opera-3d Modeller\n/ Opera 2021 SP3 [Build 3]\n\n"
    "BHData Option=Init Label=PM_BH_Curve  CGS=NO\n";
const char* const kMaterials3d =
    "\n// Start modelling operations\n"
    "MATERIALS OPTION=PICK MATERIALLABEL=PMmuEqualOne\n";

// The 1.23456 m length is written as DISTANCE=1234.56 in mm. The curve is H = (B - 1.07)/mu0 at B
// = -4 to 4 T; for example, B = 0 gives -1.07/(4π·1e-7) = -851478.946. Unlike the 2-D file, the
// block without vertices still gets a cover, sweep and volume. Pick identifiers restart at A for
// each block: edges A to C and face D for the triangle, face A for the empty block.
TEST_F(OperaTest, ThreeDimensionalFileExactText) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 1.07, {{0, 0}, {0, 0.0106}, {0.0034, 0}});
    add_polygon(magnet.get(), -1, 0.0, {});
    Magnet_opera3d(*magnet, "m.csv_3d.comi", 1.23456);
    EXPECT_EQ(read("m.csv_3d.comi"),
              std::string(kHeader3d) +
                  "BHData Option=Add Label=PM_BH_Curve H=-4034577.81 B=-4\n"
                  "BHData Option=Add Label=PM_BH_Curve H=-3238803.09 B=-3\n"
                  "BHData Option=Add Label=PM_BH_Curve H=-2443028.38 B=-2\n"
                  "BHData Option=Add Label=PM_BH_Curve H=-1647253.66 B=-1\n"
                  "BHData Option=Add Label=PM_BH_Curve H=-851478.946 B=0\n"
                  "BHData Option=Add Label=PM_BH_Curve H=-55704.2301 B=1\n"
                  "BHData Option=Add Label=PM_BH_Curve H=740070.485 B=2\n"
                  "BHData Option=Add Label=PM_BH_Curve H=1535845.2 B=3\n"
                  "BHData Option=Add Label=PM_BH_Curve H=2331619.92 B=4\n" +
                  kMaterials3d + kMaterialLine +
                  "MATERIALS OPTION=UNPICK\n"
                  "\n"
                  "WIREEDGE NAME=WireEdge0 X0=0.000000000 Y0=0.000000000 Z0=0.000000000 X1=0.000000000 "
                  "Y1=10.600000000 Z1=0.000000000 EDGETYPE=STRAIGHT UNIQUENAME=WireEdge0 CONTINUE=Yes\n"
                  "WIREEDGE X0=0.000000000 Y0=10.600000000 Z0=0.000000000  NAME=WireEdge0 X1=3.400000000 "
                  "Y1=0.000000000 Z1=0.000000000 EDGETYPE=STRAIGHT CONTINUE=Yes\n"
                  "WIREEDGE X0=3.400000000 Y0=0.000000000 Z0=0.000000000  NAME=WireEdge0 X1=0.000000000 "
                  "Y1=0.000000000 Z1=0.000000000 EDGETYPE=STRAIGHT CONTINUE=Close\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=EDGE UNIQUEBODYNAME=WireEdge0 "
                  "IDENTIFIER=A.00001\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=EDGE UNIQUEBODYNAME=WireEdge0 "
                  "IDENTIFIER=B.00001\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=EDGE UNIQUEBODYNAME=WireEdge0 "
                  "IDENTIFIER=C.00001\n"
                  "COVER NAME=Cover0 UNIQUENAME=Cover0\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=FACE UNIQUEBODYNAME=Cover0 "
                  "IDENTIFIER=D.00001\n"
                  "SWEEP TWISTTYPE=NONE KEEP=NO TYPE=DISTANCE REGULARIZE=NO RIGID=NO DISTANCE=1234.56 DRAFTTYPE=NONE\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=ADD PROPERTY=UniqueName LABEL=Cover0\n"
                  "CELLDATA OPTION=MODIFY MATERIALLABEL=PMmuEqualOne POTENTIAL=Default ELEMENTTYPE=Linear LEVEL=10 "
                  "VOLUMELABEL=_directed0 SIZE=4 ELEMSHAPEPREF=NONE\n"
                  "VOLUME OPTION=PICK VOLUMELABEL=_directed0\n"
                  "VOLUME OPTION=MODIFY THETA=90 PHI=90.000000000 PSI=0\n"
                  "VOLUME OPTION=UNPICK\n"
                  "INSERTOP2FILE IGNOREAIR=YES USEGROUP=NO GROUPLABEL=YES MATERIALLABEL=YES REGIONLABEL=NO "
                  "SWEEPDISTANCE=1 OPTION=CLEAR\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE PROPERTY=UniqueName LABEL=Cover0\n"
                  "\n"
                  "COVER NAME=Cover1 UNIQUENAME=Cover1\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=FACE UNIQUEBODYNAME=Cover1 "
                  "IDENTIFIER=A.00001\n"
                  "SWEEP TWISTTYPE=NONE KEEP=NO TYPE=DISTANCE REGULARIZE=NO RIGID=NO DISTANCE=1234.56 DRAFTTYPE=NONE\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=ADD PROPERTY=UniqueName LABEL=Cover1\n"
                  "CELLDATA OPTION=MODIFY MATERIALLABEL=PMmuEqualOne POTENTIAL=Default ELEMENTTYPE=Linear LEVEL=10 "
                  "VOLUMELABEL=_directed1 SIZE=4 ELEMSHAPEPREF=NONE\n"
                  "VOLUME OPTION=PICK VOLUMELABEL=_directed1\n"
                  "VOLUME OPTION=MODIFY THETA=90 PHI=180.000000000 PSI=0\n"
                  "VOLUME OPTION=UNPICK\n"
                  "INSERTOP2FILE IGNOREAIR=YES USEGROUP=NO GROUPLABEL=YES MATERIALLABEL=YES REGIONLABEL=NO "
                  "SWEEPDISTANCE=1 OPTION=CLEAR\n"
                  "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE PROPERTY=UniqueName LABEL=Cover1\n");
}

// Without polygon blocks the curve is that of Br = 0 and no block follows.
TEST_F(OperaTest, ThreeDimensionalFileWithoutBlocks) {
    // With Br = 0 the curve is H = B/mu0, so B = 1 gives 795774.715 and B = 0 gives exactly 0.
    OwnedMagnet magnet;
    Magnet_opera3d(*magnet, "empty_3d.comi", 0.5);
    EXPECT_EQ(read("empty_3d.comi"), std::string(kHeader3d) +
                                         "BHData Option=Add Label=PM_BH_Curve H=-3183098.86 B=-4\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=-2387324.15 B=-3\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=-1591549.43 B=-2\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=-795774.715 B=-1\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=0 B=0\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=795774.715 B=1\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=1591549.43 B=2\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=2387324.15 B=3\n"
                                         "BHData Option=Add Label=PM_BH_Curve H=3183098.86 B=4\n" +
                                         kMaterials3d + kMaterialLine + "MATERIALS OPTION=UNPICK\n");
}

// Returns the lines that begin with prefix, in file order; rfind with position 0 tests only the
// start of the line.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// One vertex gives one WIREEDGE from the vertex to itself, in the first-edge form with
// CONTINUE=Yes and no Close. 0.1 m sweeps as DISTANCE=100 and Bx = 1, By = 0 gives PHI=0.
TEST_F(OperaTest, ThreeDimensionalSingleVertexAndLongPolygons) {
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 1, 0, {{0.001, 0.002}});
    Magnet_opera3d(*magnet, "one_3d.comi", 0.1);
    const std::string one = read("one_3d.comi");
    EXPECT_EQ(lines_starting(one, "WIREEDGE"),
              std::vector<std::string>{"WIREEDGE NAME=WireEdge0 X0=1.000000000 Y0=2.000000000 Z0=0.000000000 "
                                       "X1=1.000000000 Y1=2.000000000 Z1=0.000000000 EDGETYPE=STRAIGHT "
                                       "UNIQUENAME=WireEdge0 CONTINUE=Yes"});
    // This prefix matches the edge and face picks only; the later TOGGLE PROPERTY lines have no
    // TYPE= after OPTION=TOGGLE.
    const std::vector<std::string> picks = lines_starting(one, "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=");
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_NE(picks[0].find("TYPE=EDGE UNIQUEBODYNAME=WireEdge0 IDENTIFIER=A.00001"), std::string::npos);
    EXPECT_NE(picks[1].find("TYPE=FACE UNIQUEBODYNAME=Cover0 IDENTIFIER=B.00001"), std::string::npos);
    EXPECT_NE(one.find("DISTANCE=100 DRAFTTYPE"), std::string::npos);
    EXPECT_NE(one.find("PHI=0.000000000 PSI=0"), std::string::npos);

    // 27 vertices: the identifiers run past Z into the characters after it.
    OwnedMagnet many;
    // Built by hand to hold 27 points on a 10 mm circle, stepping -0.2 rad, that is clockwise. The
    // total sweep is 5.2 rad, so no point repeats. By = -1 should give PHI=-90.
    PolyBlock block{};
    block.Bx = 0;
    block.By = -1;
    dynarray_init(&block.vertices, sizeof(Point));
    for (int k = 0; k < 27; ++k)
        dynarray_push(&block.vertices, Point{0.01 * std::cos(-k * 0.2), 0.01 * std::sin(-k * 0.2)});
    block.name = nullptr;
    dynarray_push(&many->polys, block);
    Magnet_opera3d(*many, "many_3d.comi", 1);
    const std::string text = read("many_3d.comi");
    const std::vector<std::string> edges = lines_starting(text, "WIREEDGE");
    ASSERT_EQ(edges.size(), 27u);
    // Every edge between the first and the last continues, and only the last closes the wire.
    for (int j = 1; j < 26; ++j) EXPECT_NE(edges[j].find("CONTINUE=Yes"), std::string::npos) << j;
    EXPECT_NE(edges[26].find("CONTINUE=Close"), std::string::npos);
    const std::vector<std::string> identifiers = lines_starting(text, "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=");
    // 27 edge picks plus 1 face pick. Identifiers advance one character each from A, so pick 25 is
    // Z, pick 26 is [ and the face pick is a backslash.
    ASSERT_EQ(identifiers.size(), 28u);
    EXPECT_NE(identifiers[25].find("IDENTIFIER=Z.00001"), std::string::npos);
    EXPECT_NE(identifiers[26].find("TYPE=EDGE UNIQUEBODYNAME=WireEdge0 IDENTIFIER=[.00001"), std::string::npos);
    EXPECT_NE(identifiers[27].find("TYPE=FACE UNIQUEBODYNAME=Cover0 IDENTIFIER=\\.00001"), std::string::npos);
    EXPECT_NE(text.find("PHI=-90.000000000 PSI=0"), std::string::npos);
}

}  // namespace

// Permeable material: the 3-D curve is the straight line B = mu0 mur H + Br
// through B = -4 .. 4 T, curve and material labelled with mur and used by
// every volume; the 2-D regions carry PERM=mur.  Nothing else changes.
TEST_F(OperaTest, PermeableMaterialCarriesItsPermeability) {
    // Two blocks, one along +y and one along +x, both with a remanence of 1.07 T, so the curve
    // keeps Br = 1.07 while mur changes its slope.
    OwnedMagnet magnet;
    add_polygon(magnet.get(), 0, 1.07, {{0, 0}, {0, 0.0106}, {0.0034, 0}});
    add_polygon(magnet.get(), 1.07, 0, {{0.02, 0}, {0.02, 0.01}, {0.03, 0}});
    const double mur = 1.05;
    Magnet_opera3d(*magnet, "mu_3d.comi", 1.0, mur);
    Magnet_opera3d(*magnet, "one_3d.comi", 1.0);
    std::istringstream lines(read("mu_3d.comi"));
    std::string line;
    int points = 0, volumes = 0;
    while (std::getline(lines, line)) {
        double H = 0, B = 0;
        // 4e-7·π is mu0. Only points under the mu-labelled curve are counted, so all 9 must carry
        // that label. Checking every line rules out any leftover PMmuEqualOne.
        if (std::sscanf(line.c_str(), "BHData Option=Add Label=PM_BH_Curve_mu1p05 H=%lf B=%lf", &H, &B) == 2) {
            EXPECT_NEAR(B, 4e-7 * M_PI * mur * H + 1.07, 1e-8) << line;
            ++points;
        }
        // Both volumes must pick the permeable material, so exactly 2 CELLDATA lines must carry
        // it.
        EXPECT_EQ(line.find("PMmuEqualOne"), std::string::npos) << line;
        if (line.rfind("CELLDATA", 0) == 0) {
            EXPECT_NE(line.find("MATERIALLABEL=PMmu1p05 "), std::string::npos) << line;
            ++volumes;
        }
    }
    EXPECT_EQ(points, 9);
    EXPECT_EQ(volumes, 2);
    const std::string text = read("mu_3d.comi");
    EXPECT_NE(text.find("MATERIALS MU=1.05 HC=0.0 MPHASE=0 MUXX=1.05 MUYY=1.05 MUZZ=1.05 "), std::string::npos);
    EXPECT_NE(text.find("BASENAME=PMmu1p05 "), std::string::npos);
    EXPECT_NE(text.find(" BH=PM_BH_Curve_mu1p05\n"), std::string::npos);
    // The same file at mur = 1 is the vacuum-permeability one, byte for byte.
    Magnet_opera3d(*magnet, "unit_3d.comi", 1.0, 1.0);
    EXPECT_EQ(read("unit_3d.comi"), read("one_3d.comi"));

    // The 2-D file must differ from the default only by PERM=1.05 in each MATERIAL region header.
    // The replacement text no longer contains the searched string, so the loop moves on and ends.
    Magnet_opera2d(*magnet, "mu.comi", 0.001, mur);
    Magnet_opera2d(*magnet, "one.comi", 0.001);
    std::string expected = read("one.comi");
    for (std::size_t at = 0; (at = expected.find("MATERIAL=8  N=0", at)) != std::string::npos;)
        expected.replace(at, 15, "MATERIAL=8 PERM=1.05 N=0");
    EXPECT_EQ(read("mu.comi"), expected);
}
