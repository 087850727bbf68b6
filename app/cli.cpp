// The command line: key=value switches -> design request.
//
// Two passes over the switches.  The first stores the scalar settings and
// sizes the coefficient vectors (n = highest multipole order asked for + 1);
// the second, after the checks and the derived defaults, fills in the
// wanted normal and skew coefficients.
#include "app/cli.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "app/report.h"
#include "core/text.h"
#include "app/switch_values.h"
#include "core/error.h"
#include "core/switch_table.h"
#include "core/text.h"
#include "design/design_settings.h"

const char* const wedgeopt_usage =
    "Usage:\n"
    "wedgeopt R=30e-3 dipole=0.2 quad=30\n"
    "\n"
    "Other switch examples:\n"
    "gfr=0.025 good field region radius (m) (default 2R/3)\n"
    "sext=66, oct=888 set higher poles (T/m^2, T/m^3)\n"
    "p6=66, p8=888, p4s=123 set arbitrary multipole or skew multipole\n"
    "Br=1.3 set remnant field (T) (default 1.07)\n"
    "wedges=24 set initial number of angular wedges (default 16)\n"
    "symmetry=1(none),2(top/bottom),4(quad) set symmetry type (default 2)\n"
    "halfoff=1 offset segments by half a width (default 1 if open midplane, else 0)\n"
    "ymidplane=0.002 open midplane half-height (m) (default 0), enables:\n"
    "  midplanes=1(left),2(horiz),4(cross) number of midplanes to remove (default 2)\n"
    "  removeadjacent=1 remove wedges adjacent to open midplane (default 1)\n"
    "thmidplane=10 open midplane half-angle (degrees)\n"
    "yoval=0.01 set oval aperture half-height (m) (default off)\n"
    "clearance=50e-6 set full gap between adjacent blocks\n"
    "iters=100 change number of iterations (default 25 or 50)\n"
    "name=ABC set filename base (default 'magnet')";

// ---- Parsing ------------------------------------------------------------------

namespace {

const char* const kSource = "wedgeopt_tool";

// Limits of the values the geometry and the numerics can work with; the
// ranges of single switches are rows of the switch table.
constexpr int kMaxIterations = 1000000;
// Transverse sizes, m (see the table's row of R).
constexpr double kMaxSize = 10.0;
// The goal circle may be much smaller than the aperture, but the quality
// figures divide by the wanted field on it: below this fraction of R they
// overflow.
constexpr double kMinGoalFraction = 1e-6;
// Remanence, T: the fields, harmonics and their squared sums scale with it
// (permanent magnet materials reach about 1.5 T).
constexpr double kMaxRemanence = 100.0;
// A trapezoid wedge needs a half-angle well below 90 degrees: at 180 degrees
// its sides run off to ~1e16 m, at 360 degrees it folds onto itself.
constexpr double kMaxWedgeAngleDegrees = 120.0;

struct Switch {
    std::string key;
    std::string value;
};

// Splits every argument at "=": key before the first "=", value between the
// first and a second one.  An argument without "=" carries no value and is
// ignored.
std::vector<Switch> read_switches(int argc, const char* const* argv) {
    std::vector<Switch> switches;
    for (int i = 1; i < argc; ++i) {
        const OwnedTextList pieces(split_text("=", argv[i], '\0'));
        if (pieces.size() < 2) continue;
        switches.push_back(Switch{pieces[0], pieces[1]});
    }
    return switches;
}

bool key_is(const std::string& key, const char* name) {
    const std::size_t length = std::strlen(name);
    if (key.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(key[i]);
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A multipole key: "p" or "P", a decimal digit, then more digits up to the
// first non-digit give the number of poles N; a last character "s" or "S"
// makes it skew.  N is accumulated with saturation so that an absurdly long
// digit string cannot overflow; its parity is that of its last digit.
struct MultipoleKey {
    bool valid = false;
    bool skew = false;
    bool odd = false;
    long poles = 0;  // saturates at kSaturatedPoles
};

constexpr long kSaturatedPoles = 1000000000L;

MultipoleKey parse_multipole_key(const std::string& key) {
    MultipoleKey parsed;
    if (key.size() < 2 || (key[0] != 'p' && key[0] != 'P') || !is_digit(key[1])) return parsed;
    parsed.valid = true;
    std::size_t i = 1;
    for (; i < key.size() && is_digit(key[i]); ++i) {
        parsed.poles = parsed.poles * 10 + (key[i] - '0');
        if (parsed.poles > kSaturatedPoles) parsed.poles = kSaturatedPoles;
    }
    parsed.odd = ((key[i - 1] - '0') % 2) != 0;
    const char last = key.back();
    parsed.skew = last == 's' || last == 'S';
    return parsed;
}

// Keys of the normal coefficients 0 to 5.
const char* const kMultipoleNames[] = {"dipole", "quad", "sext", "oct", "dec", "dodec"};
constexpr int kNamedMultipoles = 6;

// Normal coefficient index of the named multipole keys, or -1.
int named_multipole_order(const std::string& key) {
    for (int k = 0; k < kNamedMultipoles; ++k)
        if (key_is(key, kMultipoleNames[k])) return k;
    return -1;
}

[[noreturn]] void fail(int /*line*/, const std::string& message) { throw_error(kSource, message); }

void warn(const MessageSink& warnings, const char* message) { sink_warning(warnings, kSource, message); }

// The value of a scalar design switch, read by its table row: a plain
// number in the row's unit (a whole number for whole-number rows, which may
// be written as 1e3; beyond the int range it is clamped, so that the range
// check names it).
double row_number(const Switch& s) {
    const SwitchRow& row = *switch_row(kDesign, s.key);
    if (row.type == SwitchType::integer)
        return std::clamp(whole_number(kSource, s.key, s.value, row.example), static_cast<double>(INT_MIN),
                          static_cast<double>(INT_MAX));
    return plain_number(kSource, s.key, s.value, row.unit_phrase, row.example);
}

int row_integer(const Switch& s) { return static_cast<int>(row_number(s)); }

// The unit of coefficient k (0 = dipole) in messages.
const char* multipole_unit(int k) {
    static const char* const units[] = {"in T", "in T/m", "in T/m^2", "in T/m^3", "in T/m^4", "in T/m^5"};
    return k >= 0 && k < 6 ? units[k] : "in T/m^k";
}

void require_finite(int line, const char* key, double value) {
    if (!std::isfinite(value))
        fail(line, string_printf("%s=%lg is not usable: %s must be a finite number", key, value, key));
}

// Name of the switch that sets coefficient k, for messages.
std::string coefficient_key(int k, bool skew) {
    std::string key = string_printf("p%d%s", 2 * (k + 1), skew ? "s" : "");
    if (!skew && k < kNamedMultipoles) key += string_printf(" (%s)", kMultipoleNames[k]);
    return key;
}


// Shown in messages: a switch value can be thousands of characters long.
std::string shortened(const std::string& text) {
    constexpr std::size_t kShown = 40;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

// A design setting's value as its table row reads it: a plain number in the
// row's unit, a whole number, a word, or for an enumeration the position of
// the word among the row's choices.
[[maybe_unused]] void read_setting_value(double& member, const Switch& s) { member = row_number(s); }
[[maybe_unused]] void read_setting_value(int& member, const Switch& s) { member = row_integer(s); }
[[maybe_unused]] void read_setting_value(std::string& member, const Switch& s) { member = s.value; }

template <class Enumeration>
    requires std::is_enum_v<Enumeration>
void read_setting_value(Enumeration& member, const Switch& s) {
    const SwitchRow& row = *switch_row(kDesign, s.key);
    const std::string choice = switch_choice(kDesign, row.key, s.value, kSource);
    const std::vector<std::string> choices = split_choices(row.choices);
    member = static_cast<Enumeration>(std::find(choices.begin(), choices.end(), choice) - choices.begin());
}

// A number's range check by its row; words and choices were checked as read.
[[maybe_unused]] void check_setting_value(double value, const char* key) {
    require_finite(__LINE__, key, value);
    switch_range_check(kDesign, key, value, kSource);
}
[[maybe_unused]] void check_setting_value(int value, const char* key) { switch_range_check(kDesign, key, value, kSource); }
template <class Other>
void check_setting_value(const Other& /*value*/, const char* /*key*/) {}

// Stores a switch of WEDGEOPT_DESIGN_SWITCH_SETTINGS in its member of the
// design settings and notes its key as given; false for any other key.
bool read_design_setting(DesignSettings& settings, std::vector<const char*>& given, const Switch& s) {
#define WEDGEOPT_READ_DESIGN_SETTING(type, member, row_key, fallback) \
    if (key_is(s.key, row_key)) {                                     \
        read_setting_value(settings.member, s);                       \
        given.push_back(row_key);                                     \
        return true;                                                  \
    }
    WEDGEOPT_DESIGN_SWITCH_SETTINGS(WEDGEOPT_READ_DESIGN_SETTING)
#undef WEDGEOPT_READ_DESIGN_SETTING
    return false;
}

// Checks the range of every design setting given, once all switches are
// read (the last of a repeated switch wins).  A default is not checked:
// hcj's 0 means "no check" and lies outside its range.
void check_design_settings(const DesignSettings& settings, const std::vector<const char*>& given) {
    auto was_given = [&given](const char* key) {
        return std::any_of(given.begin(), given.end(), [key](const char* k) { return std::strcmp(k, key) == 0; });
    };
#define WEDGEOPT_CHECK_DESIGN_SETTING(type, member, row_key, fallback) \
    if (was_given(row_key)) check_setting_value(settings.member, row_key);
    WEDGEOPT_DESIGN_SWITCH_SETTINGS(WEDGEOPT_CHECK_DESIGN_SETTING)
#undef WEDGEOPT_CHECK_DESIGN_SETTING
}

// Values that pass the finite checks but that the geometry, the field sums
// or the writers cannot work with: inverted or unbounded blocks, overflowing
// sums, files of gigabytes, hidden output files.
void check_ranges(const CommandLine& request, double thmidplane_degrees) {
    const HalbachSpec& spec = request.spec;
    switch_range_check(kDesign, "R", spec.R, kSource);
    const double min_gfr = kMinGoalFraction * spec.R;
    if (!(request.gfr >= min_gfr && request.gfr <= kMaxSize))
        fail(__LINE__, string_printf("gfr=%g out of range: the goal radius must be between %g and %g m with R=%g "
                                     "(0 or not given: 2R/3)",
                                     request.gfr, min_gfr, kMaxSize, spec.R));
    // The harmonics expand the field in the disc free of magnet material: in a
    // round aperture the inner faces of the wedges touch the circle of radius R.
    if (request.yoval == 0 && request.gfr > spec.R)
        fail(__LINE__, string_printf("gfr=%g out of range: the goal circle must lie inside the round aperture, "
                                     "gfr at most R=%g m",
                                     request.gfr, spec.R));
    if (spec.Br == 0 || std::fabs(spec.Br) > kMaxRemanence)
        fail(__LINE__, string_printf("Br=%g out of range: the remanence must be non-zero and at most %g T in magnitude",
                                     spec.Br, kMaxRemanence));
    switch_range_check(kDesign, "ymidplane", spec.ymidplane, kSource);
    // The open midplanes take 2 x midplanes x thmidplane of the turn; the
    // wedges share the rest.  A negative angle makes them overlap, the whole
    // turn leaves them no room.
    const double max_thmidplane = 180.0 / spec.midplanes;
    if (!(thmidplane_degrees >= 0 && thmidplane_degrees < max_thmidplane))
        fail(__LINE__, string_printf("thmidplane=%g out of range: the open midplane half-angle must be at least 0 "
                                     "and below %g degrees with midplanes=%d",
                                     thmidplane_degrees, max_thmidplane, spec.midplanes));
    if (request.yoval < 0)
        fail(__LINE__, string_printf("yoval=%g out of range: the oval half-height must be greater than 0 and "
                                     "smaller than R (0 or not given: round aperture)",
                                     request.yoval));
    if (request.yoval == 0) {
        // Round ring: every wedge is a trapezoid of the same angle whose
        // inner face is 2 R tan(angle/2) wide; the clearance shrinks it by
        // the full gap.
        const double wedge_angle = (360.0 - 2.0 * spec.midplanes * thmidplane_degrees) / spec.wedges;
        if (wedge_angle > kMaxWedgeAngleDegrees)
            fail(__LINE__, string_printf("wedges=%d too few: each wedge would span %g degrees; the wedges of a round "
                                         "ring may span at most %g degrees (at least 3 wedges without thmidplane)",
                                         spec.wedges, wedge_angle, kMaxWedgeAngleDegrees));
        const double inner_face = 2.0 * spec.R * std::tan(0.5 * wedge_angle * kRadiansPerDegree);
        if (request.clearance >= inner_face)
            fail(__LINE__, string_printf("clearance=%g too large: the gap between blocks must be smaller than the "
                                         "inner face of a wedge, %g m with R=%g and wedges=%d",
                                         request.clearance, inner_face, spec.R, spec.wedges));
    } else if (request.clearance > kMaxSize) {
        fail(__LINE__, string_printf("clearance=%g out of range: the gap between blocks must be at most %g m",
                                     request.clearance, kMaxSize));
    }
    // Flags: the oval ring's parameter count multiplies by removeadjacent.
    if (spec.halfoff != 0 && spec.halfoff != 1)
        fail(__LINE__, string_printf("halfoff=%d not supported: use 0 or 1 (negative or not given: derived)",
                                     spec.halfoff));
    if (spec.removeadjacent != 0 && spec.removeadjacent != 1)
        fail(__LINE__, string_printf("removeadjacent=%d not supported: use 0 or 1 (negative or not given: derived)",
                                     spec.removeadjacent));
    // Every output file is named by appending to the name: an empty last
    // component would give hidden files such as ".csv".
    const std::size_t slash = request.name.rfind('/');
    const std::string file_part = slash == std::string::npos ? request.name : request.name.substr(slash + 1);
    if (file_part.empty())
        fail(__LINE__, string_printf("name=%s has no file name: give a file name base such as name=ABC",
                                     shortened(request.name).c_str()));
}

// The wanted field of every order at the aperture (or the larger goal)
// radius sets the design's tolerances: it must stay a finite number.
void check_wanted_fields(const CommandLine& request) {
    const double radius = std::fmax(request.spec.R, request.gfr);
    const int n = request.normal.size();
    double rk = 1.0;
    for (int k = 0; k < n; ++k) {
        for (const bool skew : {false, true}) {
            const double coefficient = skew ? request.skew[k] : request.normal[k];
            if (!std::isfinite(coefficient * rk))
                fail(__LINE__, string_printf("Multipole coefficient %s is %lg: too large, it asks for a field beyond "
                                             "the number range at radius %g m",
                                             coefficient_key(k, skew).c_str(), coefficient, radius));
        }
        rk *= radius;
    }
}

// A design setting's value as the JSON result and Python report it: the
// number, the word, or an enumeration's choice.
[[maybe_unused]] nlohmann::json setting_json(double value, const char* /*key*/) { return value; }
[[maybe_unused]] nlohmann::json setting_json(int value, const char* /*key*/) { return value; }
[[maybe_unused]] nlohmann::json setting_json(const std::string& value, const char* /*key*/) { return value; }
template <class Enumeration>
    requires std::is_enum_v<Enumeration>
nlohmann::json setting_json(Enumeration value, const char* key) {
    return split_choices(switch_row(kDesign, key)->choices).at(static_cast<std::size_t>(value));
}

// The values of the switches not given: the table's default where it is a
// number, else the value derived from the others.
void fill_switch_values(CommandLine& request) {
    for (const SwitchRow* row : switches_of(kDesign)) {
        if (request.values.contains(row->key) || switch_is_wanted_field(*row)) continue;
        char* end = nullptr;
        const double fallback = std::strtod(row->fallback, &end);
        if (end != row->fallback && *end == '\0')
            request.values[row->key] = row->type == SwitchType::integer ? nlohmann::json(static_cast<int>(fallback))
                                                                        : nlohmann::json(fallback);
    }
    // Defaults the table states in words ("0 (closed)", "off (0)").
    const HalbachSpec& spec = request.spec;
    const std::pair<const char*, double> worded[] = {
        {"ymidplane", spec.ymidplane}, {"thmidplane", spec.thmidplane / kRadiansPerDegree},
        {"yoval", request.yoval},      {"clearance", request.clearance}};
    for (const auto& [key, value] : worded)
        if (!request.values.contains(key)) request.values[key] = value;
    // Derived from the others.
    request.values["gfr"] = request.gfr;
    request.values["halfoff"] = request.spec.halfoff;
    request.values["removeadjacent"] = request.spec.removeadjacent;
    request.values["iters"] = request.iterations;
    request.values["name"] = request.name;
    // Every design setting as in effect, given or default.
#define WEDGEOPT_DESIGN_SETTING_VALUE(type, member, row_key, fallback) \
    request.values[row_key] = setting_json(request.settings.member, row_key);
    WEDGEOPT_DESIGN_SWITCH_SETTINGS(WEDGEOPT_DESIGN_SETTING_VALUE)
#undef WEDGEOPT_DESIGN_SETTING_VALUE
}

}  // namespace

DesignSettings design_settings_of(const CommandLine& request) {
    DesignSettings settings = request.settings;
    settings.geometry = {.spec = request.spec, .yoval = request.yoval, .clearance = request.clearance};
    settings.iterations = request.iterations;
    return settings;
}

void require_wanted_field(const CommandLine& request) {
    for (int k = 0; k < request.normal.size(); ++k)
        if (request.normal[k] != 0 || request.skew[k] != 0) return;
    throw_error(kSource, "No wanted field: set at least one of dipole=, quad=, sext=, oct=, dec=, dodec=, p<N>= or "
                         "p<N>s= (e.g. R=0.03 quad=30)");
}

CommandLine wedgeopt_parse(int argc, const char* const* argv) {
    // The console's warning record: printed, logged and waiting for a key.
    const MessageSink console_warnings = [](MessageKind, const char* source, const std::string& text) {
        report_inner(source, 0, REPORT_WARNING, text.c_str(), 1);
    };
    return wedgeopt_parse(argc, argv, console_warnings);
}

SwitchKind wedgeopt_switch_kind(const std::string& key) {
    const SwitchRow* row = switch_row(kDesign, key);
    if (row == nullptr) return SwitchKind::unknown;
    switch (row->type) {
        case SwitchType::real: return SwitchKind::real;
        case SwitchType::integer: return SwitchKind::integer;
        case SwitchType::text:
        case SwitchType::list: return SwitchKind::text;
    }
    return SwitchKind::unknown;
}

std::string wedgeopt_switch_setting(const std::string& key) {
    const int named = named_multipole_order(key);
    if (named >= 0) return string_printf("p%d", 2 * (named + 1));
    const MultipoleKey multipole = parse_multipole_key(key);
    if (multipole.valid) return string_printf("p%ld%s", multipole.poles, multipole.skew ? "s" : "");
    const SwitchRow* row = switch_row(kDesign, key);
    return row == nullptr ? std::string() : std::string(row->key);
}

CommandLine wedgeopt_parse(int argc, const char* const* argv, const MessageSink& warnings) {
    if (argc < 2) throw_error(kSource, wedgeopt_usage);

    const std::vector<Switch> switches = read_switches(argc, argv);

    CommandLine request{};
    HalbachSpec& spec = request.spec;
    spec.R = 0.0;
    spec.Br = 1.07;
    spec.wedges = 16;
    spec.midplanes = 2;
    spec.halfoff = -1;  // negative: not given, derived below
    spec.removeadjacent = -1;
    spec.symmetry = 2;
    spec.ymidplane = 0.0;
    spec.thmidplane = 0.0;
    request.gfr = 0.0;
    request.yoval = 0.0;
    request.clearance = 0.0;
    request.name = "magnet";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) request.switches += ' ';
        request.switches += argv[i];
    }

    // The objective compares this many orders per goal circle; a wanted
    // multipole beyond them could never be met.
    const long max_poles = 2L * DesignSettings{}.harmonic_orders;

    // First pass: scalar settings, and the number of coefficients n.
    int n = 1;  // the dipole is always present
    double thmidplane_degrees = 0.0;  // as given, for messages
    std::vector<const char*> settings_given;  // keys of the design settings given
    for (const Switch& s : switches) {
        const std::string& key = s.key;
        const MultipoleKey multipole = parse_multipole_key(key);
        if (multipole.valid) {
            if (multipole.odd) throw_error(kSource, "Odd number of poles specified on multipole component!");
            if (multipole.poles < 2)
                throw_error(kSource, "Number of poles out of range (too low, below dipole)");
            if (multipole.poles > max_poles)
                fail(__LINE__, string_printf("Number of poles out of range (too high) in switch %s: multipole keys "
                                             "accept p2 to p%ld (dipole to %ld-pole)",
                                             key.c_str(), max_poles, max_poles));
            n = std::max(n, static_cast<int>(multipole.poles / 2));
            continue;
        }
        const int named_order = named_multipole_order(key);
        if (named_order < 0) {
            // A scalar switch: its value by the table's key, as the JSON
            // result and Python report it.
            if (const SwitchRow* row = switch_row(kDesign, key)) {
                if (row->type == SwitchType::text) request.values[row->key] = s.value;
                else request.values[row->key] = row->type == SwitchType::integer ? nlohmann::json(row_integer(s))
                                                                                  : nlohmann::json(row_number(s));
            }
        }
        if (named_order >= 1) {
            n = std::max(n, named_order + 1);
        } else if (named_order == 0) {
            // dipole: stored in the second pass
        } else if (key_is(key, "R")) {
            spec.R = row_number(s);
        } else if (key_is(key, "gfr")) {
            request.gfr = row_number(s);
        } else if (key_is(key, "Br")) {
            spec.Br = row_number(s);
        } else if (key_is(key, "wedges")) {
            spec.wedges = row_integer(s);
        } else if (key_is(key, "midplanes")) {
            spec.midplanes = row_integer(s);
        } else if (key_is(key, "halfoff")) {
            spec.halfoff = row_integer(s);
        } else if (key_is(key, "removeadjacent")) {
            spec.removeadjacent = row_integer(s);
        } else if (key_is(key, "symmetry")) {
            spec.symmetry = row_integer(s);
        } else if (key_is(key, "ymidplane")) {
            spec.ymidplane = row_number(s);
        } else if (key_is(key, "thmidplane")) {
            thmidplane_degrees = row_number(s);
            spec.thmidplane = thmidplane_degrees * kRadiansPerDegree;
        } else if (key_is(key, "yoval")) {
            request.yoval = row_number(s);
        } else if (key_is(key, "clearance")) {
            request.clearance = row_number(s);
        } else if (key_is(key, "iters")) {
            request.iterations = row_integer(s);
        } else if (key_is(key, "name")) {
            request.name = s.value;
        } else if (read_design_setting(request.settings, settings_given, s)) {
            // a member of the design settings, read and checked by its row
        } else {
            // Any other key is not read; it is named, with the closest known
            // key, so that a typo does not pass for a request.
            warn(warnings, unknown_switch_message(key, switch_keys(kDesign)).c_str());
        }
    }

    // Checks and derived values.
    if (spec.R == 0) throw_error(kSource, "No inner radius specified.");

    if (request.yoval > 0) {
        if (request.yoval >= spec.R)
            throw_error(kSource, "yoval should be smaller than horizontal aperture radius.");
        if (spec.midplanes != 2) throw_error(kSource, "Midplanes must equal 2 with oval magnet.");
        if (spec.halfoff >= 0) warn(warnings, "halfoff ignored with oval magnet.");
        if (spec.removeadjacent >= 0) warn(warnings, "removeadjacent ignored with oval magnet.");
        if (spec.symmetry != 2) throw_error(kSource, "Symmetry must equal 2 with oval magnet.");
        if (request.iterations < 50) request.iterations = 50;
    }

    if (spec.thmidplane > 0) {
        if (spec.halfoff > 0) warn(warnings, "halfoff ignored with thmidplane set.");
        spec.halfoff = 0;
    } else if (spec.halfoff < 0) {
        spec.halfoff = spec.ymidplane > 0 ? 1 : 0;
    }

    if (spec.removeadjacent < 0) spec.removeadjacent = (spec.ymidplane > 0 && spec.thmidplane == 0) ? 1 : 0;

    if (request.gfr == 0) request.gfr = 0.6666666666666666 * spec.R;
    fill_switch_values(request);

    // Values the geometry and the numerics cannot work with.
    switch_range_check(kDesign, "wedges", spec.wedges, kSource);
    switch_range_check(kDesign, "symmetry", spec.symmetry, kSource);
    switch_range_check(kDesign, "midplanes", spec.midplanes, kSource);
    if (request.iterations > kMaxIterations)
        fail(__LINE__, string_printf("iters=%d too large: the iteration limit must not exceed %d", request.iterations,
                                     kMaxIterations));
    require_finite(__LINE__, "R", spec.R);
    require_finite(__LINE__, "gfr", request.gfr);
    require_finite(__LINE__, "Br", spec.Br);
    require_finite(__LINE__, "ymidplane", spec.ymidplane);
    require_finite(__LINE__, "thmidplane", spec.thmidplane);
    require_finite(__LINE__, "yoval", request.yoval);
    require_finite(__LINE__, "clearance", request.clearance);
    check_design_settings(request.settings, settings_given);
    Material_check_temperature(Material{.hcj = request.settings.hcj,
                                        .temp = request.settings.temp,
                                        .alpha_br = request.settings.alpha_br,
                                        .beta_hcj = request.settings.beta_hcj},
                               kSource);
    check_ranges(request, thmidplane_degrees);

    // Second pass: the wanted coefficients.
    request.normal.reset(vector_new(static_cast<uint32_t>(n)));
    request.skew.reset(vector_new(static_cast<uint32_t>(n)));
    for (const Switch& s : switches) {
        const std::string& key = s.key;
        const MultipoleKey multipole = parse_multipole_key(key);
        if (multipole.valid) {
            const int k = static_cast<int>(multipole.poles / 2) - 1;
            if (multipole.skew) {
                if (spec.symmetry > 1)
                    warn(warnings, "Typically magnets with skew components require symmetry=1 to be set");
                request.skew[k] = plain_number(kSource, key, s.value, multipole_unit(k), "30");
            } else {
                request.normal[k] = plain_number(kSource, key, s.value, multipole_unit(k), "30");
            }
            continue;
        }
        const int named_order = named_multipole_order(key);
        if (named_order >= 0)
            request.normal[named_order] =
                plain_number(kSource, key, s.value, multipole_unit(named_order), named_order == 0 ? "0.2" : "30");
    }
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(request.normal[k]))
            fail(__LINE__, string_printf("Multipole coefficient %s is %lg: coefficients must be finite numbers",
                                         coefficient_key(k, false).c_str(), request.normal[k]));
        if (!std::isfinite(request.skew[k]))
            fail(__LINE__, string_printf("Multipole coefficient %s is %lg: coefficients must be finite numbers",
                                         coefficient_key(k, true).c_str(), request.skew[k]));
    }
    check_wanted_fields(request);

    // Reference order: the first non-zero normal coefficient, but the
    // quadrupole when both dipole and quadrupole are asked for.
    int reference = -1;
    for (int k = 0; k < n; ++k) {
        if (request.normal[k] != 0) {
            reference = k;
            break;
        }
    }
    if (reference == 0 && n >= 2 && request.normal[1] != 0) reference = 1;
    // A request of skew components only: the skew component with the largest
    // wanted field on the goal circle, |a_k| gfr^k, is the reference.
    if (reference < 0) {
        double largest = 0.0;
        double rk = 1.0;
        for (int k = 0; k < n; ++k) {
            if (std::fabs(request.skew[k]) * rk > largest) {
                largest = std::fabs(request.skew[k]) * rk;
                reference = k;
            }
            rk *= request.gfr;
        }
        request.reference_skew = reference >= 0;
    }
    if (reference < 0) reference = 1;
    request.reference_order = reference;

    return request;
}
