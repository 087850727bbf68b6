#include "io/opera.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "core/constants.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/switch_table.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "wedgeopt";
constexpr double kMmPerMetre = 1000.0;
constexpr double kInverseMu0 = 795774.7154594767;  // A/m per tesla

// A coordinate as printf's %.9lf writes it: std::to_chars in fixed notation
// with nine decimals gives the same characters (exact value rounded to
// nearest, ties to even, a negative zero signed) at a fraction of the cost
// of printf's own conversion, which was most of the command files' time.
struct Fixed9 {
    char text[400];  // the longest double in fixed notation: 309 digits, sign, point and nine decimals
    explicit Fixed9(double x) { *std::to_chars(text, text + sizeof text - 1, x, std::chars_format::fixed, 9).ptr = '\0'; }
};

double magnetisation_angle_degrees(const PolyBlock& block) { return std::atan2(block.By, block.Bx) * kDegreesPerRadian; }

// Mesh subdivisions of the edge a -> b: the edge length in mesh lengths,
// rounded, and at least 1 (also for a zero or non-finite ratio).
int edge_subdivisions(Point a, Point b, double mesh_length) {
    const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    const double n = std::floor(length / mesh_length + 0.5);
    if (!(n >= 1)) return 1;
    if (n > INT_MAX) return INT_MAX;
    return static_cast<int>(n);
}

}  // namespace

void Poly_opera2d(const PolyBlock& block, FILE* file, double mesh_length, double mur) {
    // A block without vertices has no region to draw; it is left out.
    const uint32_t n = block.vertices.count;
    if (n == 0) return;
    const Point* v = PolyBlock_points(block);
    std::fputs("/\n", file);
    if (mur == 1.0)
        std::fprintf(file, "DRAW SHAPE=POLYGON MATERIAL=8  N=0 PHASE=%.9lf\n", magnetisation_angle_degrees(block));
    else
        std::fprintf(file, "DRAW SHAPE=POLYGON MATERIAL=8 PERM=%.9lg N=0 PHASE=%.9lf\n", mur,
                     magnetisation_angle_degrees(block));
    for (uint32_t j = 0; j < n; ++j) {
        std::fprintf(file, "CARTESIAN  XP=%s YP=%s", Fixed9(v[j].x * kMmPerMetre).text, Fixed9(v[j].y * kMmPerMetre).text);
        if (j > 0) std::fprintf(file, " N=%d", edge_subdivisions(v[j - 1], v[j], mesh_length));
        std::fputs("\n", file);
    }
    std::fprintf(file, "FINISH N=%d\n", edge_subdivisions(v[n - 1], v[0], mesh_length));
    std::fputs("QUITDRAW\n", file);
}

void Magnet_opera2d(const Magnet& magnet, const char* path, double mesh_length, double mur) {
    // The mesh length divides every edge: a zero, negative or non-finite one
    // would write a meaningless count of subdivisions.
    if (!(mesh_length > 0.0) || !std::isfinite(mesh_length))
        throw_error(kSource, string_printf("mesh_length=%g: the mesh length of the 2-D Opera file must be greater "
                                           "than 0 m and finite",
                                           mesh_length));
    FILE* file = output_file_open(path, "w", kSource);
    std::fputs("TEST DRAW=NO\n", file);
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) Poly_opera2d(Magnet_poly(magnet, i), file, mesh_length, mur);
    output_file_close(file, path, kSource);
}

void Poly_opera3d(const PolyBlock& block, int index, FILE* file, double magnet_length, const char* material_label) {
    const int n = static_cast<int>(block.vertices.count);
    const Point* v = PolyBlock_points(block);
    const int i = index;
    std::fputs("\n", file);
    for (int j = 0; j < n; ++j) {
        const Point a{v[j].x * kMmPerMetre, v[j].y * kMmPerMetre};
        const Point b{v[(j + 1) % n].x * kMmPerMetre, v[(j + 1) % n].y * kMmPerMetre};
        if (j == 0)
            std::fprintf(file,
                         "WIREEDGE NAME=WireEdge%d X0=%s Y0=%s Z0=0.000000000 X1=%s Y1=%s Z1=0.000000000 "
                         "EDGETYPE=STRAIGHT UNIQUENAME=WireEdge%d CONTINUE=Yes\n",
                         i, Fixed9(a.x).text, Fixed9(a.y).text, Fixed9(b.x).text, Fixed9(b.y).text, i);
        else
            std::fprintf(file,
                         "WIREEDGE X0=%s Y0=%s Z0=0.000000000  NAME=WireEdge%d X1=%s Y1=%s Z1=0.000000000 "
                         "EDGETYPE=STRAIGHT CONTINUE=%s\n",
                         Fixed9(a.x).text, Fixed9(a.y).text, i, Fixed9(b.x).text, Fixed9(b.y).text,
                         (j + 1) % n == 0 ? "Close" : "Yes");
    }
    for (int j = 0; j < n; ++j)
        std::fprintf(file,
                     "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=EDGE UNIQUEBODYNAME=WireEdge%d "
                     "IDENTIFIER=%c.00001\n",
                     i, 65 + j);
    std::fprintf(file, "COVER NAME=Cover%d UNIQUENAME=Cover%d\n", i, i);
    std::fprintf(file,
                 "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE TYPE=FACE UNIQUEBODYNAME=Cover%d "
                 "IDENTIFIER=%c.00001\n",
                 i, 65 + n);
    std::fprintf(file,
                 "SWEEP TWISTTYPE=NONE KEEP=NO TYPE=DISTANCE REGULARIZE=NO RIGID=NO DISTANCE=%lg DRAFTTYPE=NONE\n",
                 kMmPerMetre * magnet_length);
    std::fprintf(file, "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=ADD PROPERTY=UniqueName LABEL=Cover%d\n", i);
    std::fprintf(file,
                 "CELLDATA OPTION=MODIFY MATERIALLABEL=%s POTENTIAL=Default ELEMENTTYPE=Linear LEVEL=10 "
                 "VOLUMELABEL=_directed%d SIZE=4 ELEMSHAPEPREF=NONE\n",
                 material_label, i);
    std::fprintf(file, "VOLUME OPTION=PICK VOLUMELABEL=_directed%d\n", i);
    std::fprintf(file, "VOLUME OPTION=MODIFY THETA=90 PHI=%.9lf PSI=0\n", magnetisation_angle_degrees(block));
    std::fputs("VOLUME OPTION=UNPICK\n", file);
    std::fputs(
        "INSERTOP2FILE IGNOREAIR=YES USEGROUP=NO GROUPLABEL=YES MATERIALLABEL=YES REGIONLABEL=NO SWEEPDISTANCE=1 "
        "OPTION=CLEAR\n",
        file);
    std::fprintf(file,
                 "PICK PTU=88 PTV=0 PTW=44 WAIT=NO WILDCARD=NO OPTION=TOGGLE PROPERTY=UniqueName LABEL=Cover%d\n", i);
}

void Magnet_opera3d(const Magnet& magnet, const char* path, double magnet_length, double mur) {
    // The length the blocks are swept along, by the rule of the design's length= switch.
    switch_range_check(kDesign, "length", magnet_length, kSource);
    // All blocks share one straight BH curve, B = mu0 mur H + Br, with the
    // first block's remanence; a magnet without polygon blocks uses Br = 0.
    double Br = 0.0;
    if (Magnet_poly_count(magnet) > 0) {
        const PolyBlock& first = Magnet_poly(magnet, 0);
        Br = std::sqrt(first.Bx * first.Bx + first.By * first.By);
    }
    // At mur != 1 the curve and the material carry mur in their labels
    // ("PM_BH_Curve_mu1p05", "PMmu1p05": the decimal point written as "p",
    // since a label is a plain name).
    const std::string mu_text = replace_all(string_printf("%.6g", mur), ".", "p");
    const std::string curve = mur == 1.0 ? std::string("PM_BH_Curve") : "PM_BH_Curve_mu" + mu_text;
    const std::string material = mur == 1.0 ? std::string("PMmuEqualOne") : "PMmu" + mu_text;
    const std::string mu_value = mur == 1.0 ? std::string("1.0") : string_printf("%.9lg", mur);

    FILE* file = output_file_open(path, "w", kSource);
    std::fputs("/ Opera-3d Modeller\n/ Opera 2021 SP3 [Build 3]\n\n", file);
    std::fprintf(file, "BHData Option=Init Label=%s  CGS=NO\n", curve.c_str());
    for (int B = -4; B <= 4; ++B)
        std::fprintf(file, "BHData Option=Add Label=%s H=%.9lg B=%.9lg\n", curve.c_str(),
                     (B - Br) * kInverseMu0 / mur, static_cast<double>(B));
    std::fputs("\n// Start modelling operations\n", file);
    std::fprintf(file, "MATERIALS OPTION=PICK MATERIALLABEL=%s\n", material.c_str());
    std::fprintf(file,
        "MATERIALS MU=%s HC=0.0 MPHASE=0 MUXX=%s MUYY=%s MUZZ=%s HCX=0.0 HCY=0.0 HCZ=0.0 MAPHASE=0 "
        "SIGANISOTROPY=ISOTROPIC SIGMA=0.0 SPHASE=0 SIGXX=0.0 SIGYY=0.0 SIGZZ=0.0 SAPHASE=0 EPSANISOTROPY=ISOTROPIC "
        "EPSILON=1.0 EPHASE=0 EPSXX=1.0 EPSYY=1.0 EPSZZ=1.0 EAPHASE=0 KAPANISOTROPY=ISOTROPIC BASENAME=%s "
        "IW=NEO_I JOULEHEAT=YES USESIBC=No MECHANICALANISOTROPY=Isotropic THERMALEXPANSION=0 GENERALEXPANSION=0 "
        "THERMALEXPANSIONX=0 THERMALEXPANSIONY=0 THERMALEXPANSIONZ=0 GENERALEXPANSIONX=0 GENERALEXPANSIONY=0 "
        "GENERALEXPANSIONZ=0 OPTION=MODIFY MULINEARITY=NONLINEAR MUANISOTROPY=ISOTROPIC BH=%s\n",
        mu_value.c_str(), mu_value.c_str(), mu_value.c_str(), mu_value.c_str(), material.c_str(), curve.c_str());
    std::fputs("MATERIALS OPTION=UNPICK\n", file);
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i)
        Poly_opera3d(Magnet_poly(magnet, i), static_cast<int>(i), file, magnet_length, material.c_str());
    output_file_close(file, path, kSource);
}
