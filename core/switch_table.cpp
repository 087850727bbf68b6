/*
 * Holds the one table of command-line switches and answers every question asked of it: which keys
 * a command takes, what a key means for that command, whether a value is allowed, and the help
 * text. Each row names its key, the bitmask of commands that take it, its type, unit, bounds, the
 * message shown when a value is refused, the default text, an example, the help line and, for
 * some, a '|'-separated list of choices. switch_table builds the rows once, and every lookup walks
 * them in order, filtering by the command bit. switch_range_check and switch_choice refuse a value
 * by throwing with the row's own message, so that message must describe the bounds and choices
 * actually enforced.
 */
#include "core/switch_table.h"

#include <cctype>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/text.h"

namespace {

// Both coil subcommands share the rows that carry this mask: rcoil=, turns= and name=.
constexpr unsigned kAnyCoil = kCoilSimulate | kCoilAnalyse;
// The reference circle rows (gfr=, cx=, cy=, ref=, iron=) mean the same for analyse and tolerance,
// so each is one row with this mask.
constexpr unsigned kReferenceCircle = kAnalyse | kTolerance;
// bsat= is the only user: shim needs it along with the two reference-circle commands.
constexpr unsigned kIronUsers = kAnalyse | kTolerance | kShim;

using T = SwitchType;

// The rows.  Where a key means the same in several commands it has one row
// naming them all; where its default or meaning differs (name=, gfr=,
// length=) each meaning has its own row.
std::vector<SwitchRow> make_table() {
    // A key may appear in several rows only if their command masks share no bit, because
    // switch_row returns the first row matching both key and command. Today gfr=, name=, length=,
    // hcj=, orders= and iron= each split their commands this way. Bounds of plus or minus kNoBound
    // leave a side open. The two flags after the bounds exclude a bound, as in length=, whose 0 is
    // refused ("greater than 0") while 1000 is allowed. An integer row with choices is checked
    // against them, not against its bounds.
    return {
        // ---- The design -------------------------------------------------------
        // Transverse sizes: wedge depths are absolute (up to 0.2 m), the
        // drawing has a 1 cm grid over the whole magnet and the midplane table
        // a point every 0.1 mm across the goal circle: a ring of kilometres
        // writes gigabytes and runs for hours, and one far below a micrometre
        // loses the aperture in rounding (the wedge vertices turn to NaN near
        // 1e-17 m).
        {"R", kDesign | kSweep, T::real, "m", "in metres", 1e-6, 10.0, false, false,
         "the aperture radius must be between 1e-06 and 10 m", "none (required)", "0.03",
         "aperture (inner) radius"},
        {"dipole", kDesign | kSweep, T::real, "T", "in T", -kNoBound, kNoBound, false, false, "", "0", "0.2",
         "wanted dipole field"},
        {"quad", kDesign | kSweep, T::real, "T/m", "in T/m", -kNoBound, kNoBound, false, false, "", "0", "30",
         "wanted quadrupole gradient"},
        {"sext", kDesign | kSweep, T::real, "T/m^2", "in T/m^2", -kNoBound, kNoBound, false, false, "", "0", "66",
         "wanted sextupole component"},
        {"oct", kDesign | kSweep, T::real, "T/m^3", "in T/m^3", -kNoBound, kNoBound, false, false, "", "0", "888",
         "wanted octupole component"},
        {"dec", kDesign | kSweep, T::real, "T/m^4", "in T/m^4", -kNoBound, kNoBound, false, false, "", "0", "1e4",
         "wanted decapole component"},
        {"dodec", kDesign | kSweep, T::real, "T/m^5", "in T/m^5", -kNoBound, kNoBound, false, false, "", "0",
         "1e5", "wanted dodecapole component"},
        {"p<N>", kDesign | kSweep, T::real, "T/m^(N/2-1)", "", -kNoBound, kNoBound, false, false, "", "0", "30",
         "wanted normal 2N-pole component, N even: p2 dipole, p4 quadrupole, ... up to p40"},
        {"p<N>s", kDesign | kSweep, T::real, "T/m^(N/2-1)", "", -kNoBound, kNoBound, false, false, "", "0", "30",
         "wanted skew 2N-pole component (skew usually wants symmetry=1)"},
        {"gfr", kDesign | kSweep, T::real, "m", "in metres", -kNoBound, kNoBound, false, false,
         "the goal radius must be between 1e-6 R and 10 m, and at most R in a round aperture", "2R/3", "0.025", "goal (good field) circle radius"},
        {"Br", kDesign | kSweep, T::real, "T", "in tesla", -100.0, 100.0, false, false,
         "the remanence must be non-zero and at most 100 T in magnitude", "1.07", "1.3",
         "remanence of the magnet material"},
        // The Jacobian's work matrices grow with the square of the wedges.
        {"wedges", kDesign | kSweep, T::integer, "", "", 1.0, 1000.0, false, false,
         "the number of wedges must be between 1 and 1000", "16", "24",
         "initial number of angular wedges (a round ring's wedges span at most 120 degrees)"},
        {"symmetry", kDesign | kSweep, T::integer, "", "", 1.0, 4.0, false, false, "use 1 (none), 2 (top/bottom) "
         "or 4 (quad)", "2", "1", "none (1), top/bottom (2), quadrupole (4) symmetry", "1|2|4"},
        {"halfoff", kDesign | kSweep, T::integer, "", "", -kNoBound, 1.0, false, false, "use 0 or 1 (negative or not given: derived)",
         "1 with an open midplane, else 0", "1", "offset the wedges by half a wedge width"},
        {"ymidplane", kDesign | kSweep, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the open midplane half-height must be between 0 (closed) and 10 m", "0 (closed)", "0.002",
         "half-height of an open midplane gap"},
        {"midplanes", kDesign | kSweep, T::integer, "", "", 1.0, 4.0, false, false,
         "use 1 (left), 2 (horiz) or 4 (cross)", "2", "2", "open midplanes: left (1), horizontal (2), cross (4)",
         "1|2|4"},
        {"removeadjacent", kDesign | kSweep, T::integer, "", "", -kNoBound, 1.0, false, false, "use 0 or 1 (negative or not given: derived)",
         "1 with ymidplane, else 0", "1", "remove the wedges next to an open midplane"},
        {"thmidplane", kDesign | kSweep, T::real, "degrees", "in degrees", 0.0, 180.0, false, true,
         "the open midplane half-angle must be at least 0 and below 180/midplanes degrees", "0", "10",
         "half-angle of the open midplane"},
        {"yoval", kDesign | kSweep, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the oval half-height must be greater than 0 and smaller than R (0 or not given: round aperture)",
         "off (0)", "0.01", "half-height of an oval aperture (needs midplanes=2, symmetry=2)"},
        {"clearance", kDesign | kSweep, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the gap between blocks must be at least 0 and smaller than the inner face of a wedge", "0", "50e-6",
         "full gap left between adjacent blocks"},
        {"iters", kDesign | kSweep, T::integer, "", "", -kNoBound, 1000000.0, false, false,
         "the iteration limit must not exceed 1000000", "25, at least 50 with yoval", "100", "iteration limit"},
        {"length", kDesign | kSweep, T::real, "m", "in metres", 0.0, 1000.0, true, false,
         "the magnet length must be greater than 0 and at most 1000 m", "1.23456", "1.5",
         "magnet length for the 3-D Opera command file"},
        {"name", kDesign, T::text, "", "", -kNoBound, kNoBound, false, false, "", "magnet", "ABC",
         "base of every output file name"},
        // Recoil permeabilities of magnet materials lie near 1 (1.02 to 1.1);
        // the field solver converges for any value above 0 and is checked to 100.
        {"mur", kDesign | kSweep | kAnalyse | kTolerance | kCoilSimulate | kShim | kSort,
         T::real, "", "without a unit", 0.0, 100.0, true, false,
         "the relative permeability of the blocks must be greater than 0 and at most 100 (about 1.05 for NdFeB)",
         "1 (other commands: the JSON result beside the table)", "1.05", "relative recoil permeability of the blocks (B = mu0 mur H + Br)"},
        {"hcj", kDesign | kSweep | kAnalyse, T::real, "kA/m", "in kA/m", 0.0, kNoBound, true, true,
         "the intrinsic coercivity must be greater than 0, in kA/m (e.g. hcj=1000)",
         "no check (analyse: the JSON result beside the table)", "1000",
         "intrinsic coercivity: warn of a block whose lowest working point lies below -hcj"},
        {"hcj", kTolerance | kCoilSimulate | kShim, T::real, "kA/m", "in kA/m", 0.0, kNoBound, true, true,
         "the intrinsic coercivity must be greater than 0, in kA/m (e.g. hcj=1000)",
         "none (the JSON result beside the table)", "1000",
         "intrinsic coercivity at 20 C: printed with the material (at temp) and recorded in the JSON result"},
        // Temperature: Br= and hcj= (and a table's remanence) hold at 20 C;
        // Br(T) = Br (1 + alpha_br/100 (T - 20)) sets the field and
        // Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20)) the demagnetisation limit.
        // Each coefficient is bounded to +-1 %/K; a temperature at which
        // either factor would not stay above 0 is refused on its own.
        {"temp", kDesign | kSweep | kAnalyse | kTolerance | kCoilSimulate | kShim | kSort, T::real, "C",
         "in degrees Celsius", -273.15, 400.0, true, false,
         "the working temperature must lie above -273.15 and at most 400 degrees C",
         "20 (other commands: the JSON result beside the table)", "60",
         "working temperature of the magnet, degrees C: Br and hcj are given at 20 C and scaled to it"},
        {"alpha_br", kDesign | kSweep | kAnalyse | kTolerance | kCoilSimulate | kShim | kSort, T::real, "%/K",
         "in %/K", -1.0, 1.0, false, false,
         "the temperature coefficient of Br must lie between -1 and 1 %/K (about -0.12 for NdFeB)",
         "-0.12 (other commands: the JSON result beside the table)", "-0.11",
         "temperature coefficient of the remanence, %/K: Br(T) = Br (1 + alpha_br/100 (T - 20))"},
        {"beta_hcj", kDesign | kSweep | kAnalyse | kTolerance | kCoilSimulate | kShim | kSort, T::real, "%/K",
         "in %/K", -1.0, 1.0, false, false,
         "the temperature coefficient of hcj must lie between -1 and 1 %/K (about -0.6 for NdFeB)",
         "-0.6 (other commands: the JSON result beside the table)", "-0.55",
         "temperature coefficient of the intrinsic coercivity, %/K: Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20))"},

        {"jacobian", kDesign | kSweep, T::text, "", "", -kNoBound, kNoBound, false, false,
         "use exact (closed-form derivatives) or fd (finite differences, the default)", "fd", "exact",
         "derivatives of the design loop: exact (closed form) or fd (finite differences)", "fd|exact"},

        // ---- The reference circle of analyse and tolerance -------------------
        {"gfr", kReferenceCircle | kSort, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the reference radius must be at least 0 and at most 10 m, the circle inside the clear aperture of the "
         "magnet",
         "the design's goal radius (TABLE's JSON result), else 2/3 of the clear radius", "0.02",
         "reference radius"},
        {"cx", kReferenceCircle | kSort, T::real, "m", "in metres", -10.0, 10.0, false, false,
         "the centre must lie within 10 m of the axis", "0", "0", "x of the centre of the reference circle"},
        {"cy", kReferenceCircle | kSort, T::real, "m", "in metres", -10.0, 10.0, false, false,
         "the centre must lie within 10 m of the axis", "0", "0", "y of the centre of the reference circle"},
        // A sampled analysis takes 360 points on the circle, which tell orders
        // apart up to 180; higher ones alias onto lower ones.
        {"orders", kAnalyse | kCoilAnalyse | kSort, T::integer, "", "", 1.0, 180.0, false, false,
         "from 1 (the dipole alone) to 180", "20", "20", "number of harmonics, from the dipole up"},
        {"orders", kTolerance, T::integer, "", "", 1.0, 100.0, false, false,
         "from 1 (the dipole alone) to 100 (each trial computes every order)", "20", "20",
         "number of harmonics, from the dipole up"},
        {"ref", kReferenceCircle | kCoilAnalyse | kSort, T::integer, "", "", 0.0, 200.0, false, false,
         "the reference is given by its even pole count, 2 (dipole) to 200", "the design's, else the largest", "4",
         "reference harmonic by pole count (4 = quadrupole)"},
        {"iron", kReferenceCircle, T::text, "", "", -kNoBound, kNoBound, false, false, "", "file", "induced",
         "iron wires: file (B_here as the table writes it), dipole or induced (magnetised by the magnet's field)",
         "file|dipole|induced"},
        {"bsat", kIronUsers, T::real, "T", "in tesla", 0.0, 100.0, true, false,
         "the saturation of the iron must be greater than 0 and at most 100 T", "2.1", "2.1",
         "saturation mu0 M of the iron wires"},
        {"name", kAnalyse, T::text, "", "", -kNoBound, kNoBound, false, false, "", "TABLE's stem + _analyse", "BASE",
         "output base"},
        {"length", kAnalyse, T::real, "m", "in metres", 0.0, 1000.0, true, false,
         "the magnet length must be greater than 0 and at most 1000 m", "none (forces per metre only)", "0.05",
         "magnet length: the console and JSON also give each block's force and torque for it"},

        // ---- tolerance -------------------------------------------------------
        {"trials", kTolerance, T::integer, "", "", 1.0, 10000000.0, false, false,
         "the number of trials must be between 1 and 10000000", "1000", "1000", "Monte Carlo trials"},
        {"dbr", kTolerance, T::real, "", "as a fraction", 0.0, 1.0, false, true,
         "the rms relative remanence error must be at least 0 and below 1", "0", "0.01",
         "rms relative remanence error per block (0.01 = 1 %)"},
        {"dangle", kTolerance, T::real, "degrees", "in degrees", 0.0, 90.0, false, false,
         "the rms easy-axis error must be between 0 and 90 degrees", "0", "1", "rms easy-axis error per block"},
        {"dpos", kTolerance, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the rms displacement must be at least 0 and smaller than a tenth of the smallest block's size "
         "2 area/perimeter", "0", "2e-5",
         "rms displacement per block in x and in y each"},
        {"drot", kTolerance, T::real, "degrees", "in degrees", 0.0, 90.0, false, false,
         "the rms rotation must be between 0 and 90 degrees", "0", "0.1", "rms rotation per block about its centroid"},
        {"seed", kTolerance | kSort, T::integer, "", "", 0.0, 2147483647.0, false, false,
         "the seed is a whole number from 0 up", "1", "3",
         "random seed; the same seed gives the same results at any thread count"},
        {"threads", kTolerance, T::integer, "", "", 0.0, 1024.0, false, false,
         "from 0 (one per processor) to 1024; more than the processor's threads are cut to them", "0", "2",
         "worker threads, each holding a copy of the study's blocks"},
        {"name", kTolerance, T::text, "", "", -kNoBound, kNoBound, false, false, "", "TABLE's folder and stem",
         "BASE", "output base"},
        {"samples", kTolerance, T::integer, "", "", 0.0, 100.0, false, false,
         "from 0 to 100 as-built tables, and at most the number of trials", "0", "5",
         "as-built block tables to write: those of trials 1 to K (BASE_tolerance_sample_K.csv)"},

        // ---- export ----------------------------------------------------------
        {"format", kExport, T::text, "", "", -kNoBound, kNoBound, false, false, "", "dxf", "pieces",
         "what to write: dxf, outline, pieces, volumes, sheet or all", "dxf|outline|pieces|volumes|sheet|all"},
        {"scale", kExport, T::real, "", "", 0.0, 1000.0, false, false,
         "the drawing scale must be greater than 0 and at most 1000 (0: the default)",
         "1 for pieces; the sheet: the largest standard scale that fits", "2",
         "drawing scale, paper per real length (2 for 2:1)"},
        {"length", kExport, T::real, "m", "in metres", 0.0, 1000.0, true, false,
         "the magnet length must be greater than 0 and at most 1000 m", "0.1", "0.1",
         "magnet length along the axis (volumes)"},
        {"density", kExport, T::real, "kg/m^3", "in kg/m^3", 0.0, 1e6, true, false,
         "the density must be greater than 0 and at most 1e6 kg/m^3", "7500", "7500", "magnet material density"},
        {"tol", kExport | kSort, T::real, "m", "in metres", 0.0, 1.0, false, false,
         "the piece tolerance must be at least 0 and at most 1 m", "1e-6", "1e-6",
         "largest vertex distance at which two blocks count as one piece"},
        {"name", kExport, T::text, "", "", -kNoBound, kNoBound, false, false, "", "the first TABLE's stem + _export",
         "BASE", "output base"},

        // ---- coil ------------------------------------------------------------
        {"rcoil", kAnyCoil, T::list, "m", "in metres", -kNoBound, kNoBound, false, false,
         "finite and different; with a TABLE |R1| and |R2| at most the clear radius of the magnet", "none (required)",
         "0.005,0.02", "radii of the coil's two sides, R1,R2 (a negative radius lies across the axis)"},
        {"turns", kAnyCoil, T::integer, "", "", 1.0, 1000000.0, false, false,
         "the coil needs 1 to 1000000 turns", "1", "1", "turns of the coil"},
        {"points", kCoilSimulate, T::integer, "", "", 1.0, 100000.0, false, false,
         "from 1 to 100000 angles over one turn", "360", "360", "angles over one turn"},
        {"iron", kCoilSimulate, T::text, "", "", -kNoBound, kNoBound, false, false, "", "induced", "dipole",
         "iron wires in the coil's field: file (B_here as the table writes it), dipole or induced (magnetised by "
         "the magnet's field, with the induced higher moments)",
         "file|dipole|induced"},
        {"gfr", kCoilAnalyse, T::real, "m", "in metres", 0.0, 10.0, true, false,
         "the reference radius must be greater than 0 and at most 10 m", "none (required)", "0.02",
         "reference radius of the harmonics"},
        {"name", kAnyCoil, T::text, "", "", -kNoBound, kNoBound, false, false, "", "the input's stem + _coil",
         "BASE", "output base"},

        // ---- shim ------------------------------------------------------------
        {"sites", kShim, T::integer, "", "", 1.0, 10000.0, false, false, "from 1 to 10000 sites", "none", "48",
         "number of sites equally spaced on the circle of radius rs"},
        {"rs", kShim, T::real, "m", "in metres", 0.0, 10.0, true, false,
         "the circle of sites must have a radius greater than 0 and at most 10 m", "none", "0.025",
         "radius of the circle of sites"},
        {"phase", kShim, T::real, "degrees", "in degrees", -360.0, 360.0, false, false,
         "the angle of the first site must be between -360 and 360 degrees", "0", "3.75",
         "angle of the first site"},
        {"sitefile", kShim, T::text, "", "", -kNoBound, kNoBound, false, false, "", "none", "F",
         "the sites instead, one \"x,y\" (m) a line"},
        {"rmax", kShim, T::real, "m", "in metres", 0.0, 1.0, true, false,
         "the site radius must be greater than 0 and at most 1 m", "0.001", "0.0005",
         "radius of every site, the largest rod it holds"},
        {"rod", kShim, T::real, "m", "in metres", 0.0, 1.0, true, false,
         "the rod diameter must be greater than 0 and at most 1 m", "0.001", "0.001",
         "diameter of the standard rod stock (at least rmax/500)"},
        {"measured", kShim, T::text, "", "", -kNoBound, kNoBound, false, false, "", "none", "F",
         "tidy harmonics CSV of the built magnet (as wedgeopt analyse writes)"},
        {"apply", kShim, T::text, "", "", -kNoBound, kNoBound, false, false, "", "none", "BUILT.csv",
         "block table of the built magnet: BASE_applied.csv is it with the solved rods added"},
        {"keep", kShim | kSort, T::list, "", "", -kNoBound, kNoBound, false, false, "", "the reference harmonic", "4,12",
         "pole counts left uncancelled"},
        {"gfr", kShim, T::real, "m", "in metres", 0.0, 10.0, false, false,
         "the reference radius must be at least 0 and at most 10 m, the circle inside the clear aperture of the "
         "magnet",
         "the measured table's, else 2/3 of the clear radius", "0.02", "reference radius"},
        {"name", kShim, T::text, "", "", -kNoBound, kNoBound, false, false, "", "TABLE's stem + _shim", "BASE",
         "output base"},

        // ---- sort ------------------------------------------------------------
        {"blocks", kSort, T::text, "", "", -kNoBound, kNoBound, false, false, "", "none (required)", "F",
         "the measured blocks: block,piece,br_T,angle_deg or block,piece,brx_T,bry_T a line"},
        {"magnets", kSort, T::integer, "", "", 1.0, 1000.0, false, false, "from 1 to 1000 magnets", "1", "4",
         "magnets of one design built from the blocks; the objective is the worst magnet"},
        {"random", kSort, T::integer, "", "", 1.0, 1000000.0, false, false, "from 1 to 1000000 assignments",
         "1000", "1000", "random legal assignments whose objective is summarised (median, 5 %, 95 %)"},
        {"name", kSort, T::text, "", "", -kNoBound, kNoBound, false, false, "", "TABLE's stem + _sort", "BASE",
         "output base"},

        // ---- sweep -----------------------------------------------------------
        {"jobs", kSweep, T::integer, "", "", 0.0, 1024.0, false, false, "from 0 (the processor count) to 1024",
         "the processor count", "2", "rows run at once"},
        {"row", kSweep, T::integer, "", "", 0.0, 100000000.0, false, false, "rows count from 1",
         "every row", "3", "run row K only, for GNU parallel or a job array"},
        {"name", kSweep, T::text, "", "", -kNoBound, kNoBound, false, false, "", "the grid's file name stem", "ABC",
         "folders ABC_rowK/ and summary ABC_summary.csv"},
        {"pdf", kSweep, T::integer, "", "", 0.0, 1.0, false, false, "use 0 or 1", "0", "1",
         "convert each drawing to PDF (0: PostScript only)", "0|1"},
    };
}

// Changes letters byte by byte. Each char goes through unsigned char before std::tolower, because
// a negative char value there would be undefined behaviour.
std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// p<N> and p<N>s: "p", digits, an optional "s".
const char* multipole_pattern(const std::string& key) {
    // The first letter may be upper case, so "P6" counts. A key of one character is never a
    // multipole.
    if (key.size() < 2 || (key[0] != 'p' && key[0] != 'P')) return nullptr;
    std::size_t i = 1;
    while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i]))) ++i;
    // No digits after the p, as in "ps" or "pole", means an ordinary key.
    if (i == 1) return nullptr;
    // Only the form is checked here, not the number: "p3" and "p99" both give "p<N>".
    if (i == key.size()) return "p<N>";
    // One trailing s, in either case, makes a skew key, so "p6S" gives "p<N>s". Anything else
    // after the digits, as in "p6x", gives nullptr.
    if (i + 1 == key.size() && (key[i] == 's' || key[i] == 'S')) return "p<N>s";
    return nullptr;
}

// "%g" of a value as messages print it.
std::string shown(double value) { return string_printf("%g", value); }

}  // namespace

// The function-local static is built on its first call, with initialisation that is thread-safe in
// C++11. It then lives for the whole program, so the row pointers handed out below stay valid.
const std::vector<SwitchRow>& switch_table() {
    static const std::vector<SwitchRow> table = make_table();
    return table;
}

// Collects every row whose mask shares a bit with `command`, in table order. The help text and the
// key list take that order from here.
std::vector<const SwitchRow*> switches_of(Command command) {
    std::vector<const SwitchRow*> rows;
    for (const SwitchRow& row : switch_table())
        if (row.commands & command) rows.push_back(&row);
    return rows;
}

// Finds the row for a key the user typed. The key is first turned into its multipole pattern if it
// has that form, and the comparison ignores case on both sides. So "BR" finds "Br", and "P12S"
// finds the "p<N>s" row. The first row in table order that also takes `command` wins; nullptr
// means the command has no such key.
const SwitchRow* switch_row(Command command, const std::string& key) {
    const char* pattern = multipole_pattern(key);
    const std::string wanted = lowered(pattern ? std::string(pattern) : key);
    for (const SwitchRow& row : switch_table())
        if ((row.commands & command) && lowered(row.key) == wanted) return &row;
    return nullptr;
}

// The keys offered to a user of `command`, in table order, for suggestions. Each literal key
// appears once per row.
std::vector<std::string> switch_keys(Command command) {
    std::vector<std::string> keys;
    for (const SwitchRow* row : switches_of(command)) {
        const std::string key = row->key;
        // The multipole patterns are suggested as their commonest keys.
        if (key == "p<N>") {
            keys.insert(keys.end(), {"p2", "p4", "p6", "p8"});
        } else if (key == "p<N>s") {
            keys.insert(keys.end(), {"p4s", "p6s"});
        } else {
            keys.push_back(key);
        }
    }
    return keys;
}

// Gives the name users type for each single command. A value that is no single enumerator, such as
// a mask of two commands, gives "".
const char* command_name(Command command) {
    switch (command) {
        case kDesign: return "design";
        case kAnalyse: return "analyse";
        case kTolerance: return "tolerance";
        case kExport: return "export";
        case kCoilSimulate: return "coil simulate";
        case kCoilAnalyse: return "coil analyse";
        case kShim: return "shim";
        case kSweep: return "sweep";
        case kSort: return "sort";
    }
    return "";
}

// Tries each bit from 1 up to kSort and compares its name exactly, so "Design" or "coil  simulate"
// with two spaces is refused. throw_error ends the function when nothing matches, and its message
// lists the accepted names.
Command command_of(const std::string& name) {
    for (unsigned bit = 1; bit <= kSort; bit <<= 1)
        if (name == command_name(static_cast<Command>(bit))) return static_cast<Command>(bit);
    throw_error("switch table", "no command " + name + ": design, analyse, tolerance, export, coil simulate, "
                                "coil analyse, shim, sweep or sort");
}

// The type's name as words, for messages and help; "" for a value outside the enumeration.
const char* switch_type_name(SwitchType type) {
    switch (type) {
        case SwitchType::real: return "real";
        case SwitchType::integer: return "integer";
        case SwitchType::text: return "text";
        case SwitchType::list: return "list";
    }
    return "";
}

// Looks at the row's own key, not the key the user typed. The two multipole pattern rows therefore
// count as wanted fields, just like "dipole" to "dodec".
bool switch_is_wanted_field(const SwitchRow& row) {
    for (const char* key : {"dipole", "quad", "sext", "oct", "dec", "dodec", "p<N>", "p<N>s"})
        if (std::string(row.key) == key) return true;
    return false;
}

// NaN and the infinities are always refused, even on rows whose bounds are plus or minus kNoBound.
// For length=, whose 0 is excluded: 0 is refused, 1e-9 passes, 1000 passes because the top is not
// excluded, and 1000.1 is refused.
bool switch_in_range(const SwitchRow& row, double value) {
    if (!std::isfinite(value)) return false;
    if (value < row.lowest || (row.lowest_excluded && value == row.lowest)) return false;
    if (value > row.highest || (row.highest_excluded && value == row.highest)) return false;
    return true;
}

// Refuses with the row's range message a value that `command` may not take for `key`. An unknown
// key is itself an error here, since callers name keys from the table.
void switch_range_check(Command command, const char* key, double value, const char* source) {
    const SwitchRow* row = switch_row(command, key);
    if (row == nullptr) throw_error(source, std::string("no switch ") + key + " for " + command_name(command));
    // Whole numbers print in full; "%g" would show 2147483647 as 2.14748e+09.
    const std::string text = row->type == SwitchType::integer && std::fabs(value) < 1e15
                                 ? string_printf("%.0f", value)
                                 : shown(value);
    // An integer row with choices ignores its bounds. symmetry=3 lies within 1 to 4, but "3" is
    // none of "1", "2" or "4", so it gives "symmetry=3 not supported: use 1 (none), 2 (top/bottom)
    // or 4 (quad)". A non-finite value never matches a choice.
    if (row->type == SwitchType::integer && row->choices[0]) {
        for (const std::string& choice : split_choices(row->choices))
            if (std::isfinite(value) && choice == string_printf("%.0f", value)) return;
        throw_error(source, string_printf("%s=%s not supported: %s", key, text.c_str(), row->range));
    }
    // Every other row is checked against its bounds. For example, wedges=0 gives "wedges=0 out of
    // range: the number of wedges must be between 1 and 1000".
    if (!switch_in_range(*row, value))
        throw_error(source, string_printf("%s=%s out of range: %s", key, text.c_str(), row->range));
}

// Matches a text value to one of the row's choices, ignoring case, and returns the table's
// spelling, so "EXACT" becomes "exact". A row without choices splits into no choices at all, and
// any value for it is refused.
std::string switch_choice(Command command, const char* key, const std::string& value, const char* source) {
    const SwitchRow* row = switch_row(command, key);
    if (row == nullptr) throw_error(source, std::string("no switch ") + key + " for " + command_name(command));
    for (const std::string& choice : split_choices(row->choices))
        if (lowered(choice) == lowered(value)) return choice;
    // A long value is cut to 40 characters plus "..." so that a pasted path or line cannot swamp
    // the message.
    const std::string shown_value = value.size() <= 40 ? value : value.substr(0, 40) + "...";
    throw_error(source, string_printf("%s=%s not supported: %s", key, shown_value.c_str(), row->range));
}

// Splits "fd|exact" into "fd" and "exact". An empty piece between two bars, as in "a||b", is kept.
// A trailing empty piece is dropped, as in "a|". The empty string gives no pieces.
std::vector<std::string> split_choices(const char* choices) {
    std::vector<std::string> out;
    std::string current;
    for (const char* c = choices; *c; ++c) {
        if (*c == '|') {
            out.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Writes one help line per row of `command`, in table order. The left column is two spaces, the
// key, "=" and the choices if the row has any, else the example. It is padded to 20 characters, or
// followed by two spaces if it is already that long. The bracket then holds the unit, the range
// message and the default, each only if given, joined by "; ". For R= this gives "  R=0.03" padded
// to 20, then "aperture (inner) radius (m; the aperture radius must be between 1e-06 and 10 m;
// default none (required))".
std::string switch_help(Command command) {
    std::string text;
    for (const SwitchRow* row : switches_of(command)) {
        std::string left = std::string("  ") + row->key + "=" + (row->choices[0] ? row->choices : row->example);
        if (left.size() < 20) left.resize(20, ' ');
        else left += "  ";
        std::string details;
        if (row->unit[0]) details += row->unit;
        if (row->range[0]) details += std::string(details.empty() ? "" : "; ") + row->range;
        // The default is always shown, so every row needs a fallback text, even when it reads
        // "none".
        details += std::string(details.empty() ? "" : "; ") + "default " + row->fallback;
        text += left + row->help + " (" + details + ")\n";
    }
    return text;
}
