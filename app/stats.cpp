// The cumulative run table "magnet_stats.csv": one row per design with its
// main inputs, the size of the magnet and three figures of its field quality.
//
// Designs are often run as parameter sweeps, several processes at once in one
// folder.  The row is therefore appended under the table's exclusive lock:
// the test whether the table is new (empty), its header and the row are one
// critical section, so rows of different runs never interleave, the header
// appears once, and a row that a full disk cuts short is taken back whole.
#include "app/stats.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/field_quality.h"
#include "core/constants.h"
#include "core/locked_append.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "wedgeopt_tool";

constexpr const char* kHeader =
    "Filename, Dipole (T),Quad (T/m),B_r (T),R_aperture (mm),y_oval (mm),y_midplane (mm),th_midplane (degrees),"
    "x_goodfield (mm),R_goodfield (mm), Midplanes,Halfoff,Removeadjacent,Symmetry, Wedges, Area (cm^2),"
    "Max radius (cm),Strength error (relative),Max harmonic (units),FOM (units)\n";

// Element i of a Vector, or 0 where the vector holds no such element.
double element_or_zero(const double* v, int i) { return i >= 0 && i < vector_length(v) ? v[i] : 0.0; }

// A CSV field as RFC 4180 writes it: in double quotes, with each quote
// doubled, when it holds a comma, a quote or a line break; as it is otherwise,
// so that ordinary rows keep their exact form.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted(1, '"');
    quoted += replace_all(text, "\"", "\"\"");
    quoted += '"';
    return quoted;
}

// Strength error, max harmonic and FOM of the final harmonics against the
// wanted field on the goal circle, in units of 1e-4 of the wanted reference
// harmonic (the skew one for a request of skew components only).  Without a
// wanted reference there is no scale: the three figures are left empty
// rather than written as inf or nan.
std::string quality_figures(const MultipoleGoal& goal, const double* normal_harmonics, const double* skew_harmonics,
                            int reference_order, bool reference_skew) {
    const double wanted = element_or_zero(reference_skew ? goal.skew : goal.normal, reference_order);
    if (wanted == 0.0 || !std::isfinite(1.0 / (1e-4 * wanted * std::pow(goal.gfr, reference_order)))) return ",,,";
    const FieldQuality quality =
        field_quality(goal, normal_harmonics, skew_harmonics, reference_order, reference_skew);
    return string_printf(",%.9lg,%.9lg,%.9lg", quality.strength_error, quality.max_harmonic_units, quality.fom_units);
}

}  // namespace

void write_magnet_stats(const MultipoleGoal& goal, const HalbachSpec& spec, double yoval, const char* base,
                        const Magnet& magnet, const double* normal_harmonics, const double* skew_harmonics,
                        int converged, int reference_order, const char* stats_path, bool reference_skew) {
    const int coefficients = vector_length(goal.normal);
    std::string row = csv_field(base);
    row += string_printf(
        ", %.9lg,%.9lg, %.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg, %d,%d,%d,%d, %d, ",
        element_or_zero(goal.normal, 0), coefficients > 1 ? goal.normal[1] : 0.0, spec.Br, spec.R * 1000,
        yoval * 1000, spec.ymidplane * 1000, spec.thmidplane * kDegreesPerRadian, goal.gfc.x * 1000, goal.gfr * 1000,
        spec.midplanes, spec.halfoff, spec.removeadjacent, spec.symmetry, spec.wedges);
    row += string_printf("%.9lg,%.9lg", Magnet_area(magnet) * 10000, Magnet_maxradius(magnet) * 100);
    if (yoval == 0) row += quality_figures(goal, normal_harmonics, skew_harmonics, reference_order, reference_skew);
    if (converged == 0) row += ",Not converged";
    row += '\n';

    append_locked(stats_path, kHeader, row, kSource);
}
