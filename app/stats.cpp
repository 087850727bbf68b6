// The cumulative run table "magnet_stats.csv": one row per design with its
// main inputs, the size of the magnet and three figures of its field quality.
//
// Designs are often run as parameter sweeps, several processes at once in one
// folder.  The file is therefore appended to under an exclusive flock: the
// test whether the table is new (empty), its header and the row are one
// critical section, and header plus row go out in a single write, so rows of
// different runs never interleave and the header appears once.
#include "app/stats.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analysis/field_quality.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "wedgeopt_tool";

constexpr const char* kHeader =
    "Filename, Dipole (T),Quad (T/m),B_r (T),R_aperture (mm),y_oval (mm),y_midplane (mm),th_midplane (degrees),"
    "x_goodfield (mm),R_goodfield (mm), Midplanes,Halfoff,Removeadjacent,Symmetry, Wedges, Area (cm^2),"
    "Max radius (cm),Strength error (relative),Max harmonic (units),FOM (units)\n";

// Element i of a Vector, or 0 where the vector holds no such element.
double element_or_zero(const double* v, int i) { return i >= 0 && i < vector_length(v) ? v[i] : 0.0; }

// `what` holds one %s for the file name; the system's reason follows it.
[[noreturn]] void stats_fatal(const char* what, const char* path, int error) {
    throw_error(kSource, string_printf(what, path) + ": " + std::strerror(error));
}

// Closes the descriptor on every way out, a fatal report included (which
// throws under test capture), so no descriptor or lock outlives the call.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // also releases the flock
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Strength error, max harmonic and FOM of the final harmonics against the
// wanted field on the goal circle, in units of 1e-4 of the wanted reference
// harmonic (the skew one for a request of skew components only).  Without a
// wanted reference there is no scale: the three figures are left empty
// rather than written as inf or nan.
std::string quality_figures(const MultipoleGoal& goal, const double* normal_harmonics, const double* skew_harmonics,
                            int reference_order, bool reference_skew) {
    const double r = goal.gfr;
    const int coefficients = vector_length(goal.normal);
    const int orders = vector_length(normal_harmonics);

    // Residual = measured harmonic - wanted harmonic; orders beyond the
    // request are unwanted as a whole.
    std::vector<double> normal_residual(static_cast<std::size_t>(orders));
    std::vector<double> skew_residual(static_cast<std::size_t>(orders));
    for (int i = 0; i < orders; ++i) {
        normal_residual[i] = normal_harmonics[i];
        skew_residual[i] = element_or_zero(skew_harmonics, i);
    }
    double r_power = 1.0;
    for (int i = 0; i < std::min(coefficients, orders); ++i) {
        normal_residual[i] -= goal.normal[i] * r_power;
        skew_residual[i] -= element_or_zero(goal.skew, i) * r_power;
        r_power *= r;
    }

    const double reference =
        element_or_zero(reference_skew ? goal.skew : goal.normal, reference_order) * std::pow(r, reference_order);
    const double units = 1.0 / (1e-4 * reference);
    if (!std::isfinite(units)) return ",,,";
    const std::vector<double>& residual = reference_skew ? skew_residual : normal_residual;
    const double reference_residual = reference_order >= 0 && reference_order < orders ? residual[reference_order] : 0.0;
    const double strength_error = reference_residual / reference;

    double max_harmonic = 0.0;
    double sum_squares = 0.0;
    for (int i = 0; i < orders; ++i) {
        const double normal_units = normal_residual[i] * units;
        const double skew_units = skew_residual[i] * units;
        max_harmonic = std::max({max_harmonic, std::fabs(normal_units), std::fabs(skew_units)});
        sum_squares += normal_units * normal_units + skew_units * skew_units;
    }
    const double fom = std::sqrt(sum_squares);
    return string_printf(",%.9lg,%.9lg,%.9lg", strength_error, max_harmonic, fom);
}

}  // namespace

void write_magnet_stats(const MultipoleGoal& goal, const HalbachSpec& spec, double yoval, const char* base,
                        const Magnet& magnet, const double* normal_harmonics, const double* skew_harmonics,
                        int converged, int reference_order, const char* stats_path, bool reference_skew) {
    const int coefficients = vector_length(goal.normal);
    std::string row = string_printf(
        "%s, %.9lg,%.9lg, %.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg,%.9lg, %d,%d,%d,%d, %d, ", base,
        element_or_zero(goal.normal, 0), coefficients > 1 ? goal.normal[1] : 0.0, spec.Br, spec.R * 1000,
        yoval * 1000, spec.ymidplane * 1000, spec.thmidplane * kDegreesPerRadian, goal.gfc.x * 1000, goal.gfr * 1000,
        spec.midplanes, spec.halfoff, spec.removeadjacent, spec.symmetry, spec.wedges);
    row += string_printf("%.9lg,%.9lg", Magnet_area(magnet) * 10000, Magnet_maxradius(magnet) * 100);
    if (yoval == 0) row += quality_figures(goal, normal_harmonics, skew_harmonics, reference_order, reference_skew);
    if (converged == 0) row += ",Not converged";
    row += '\n';

    FileDescriptor file(::open(stats_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file.get() < 0) stats_fatal("Cannot open %s for writing", stats_path, errno);
    while (::flock(file.get(), LOCK_EX) != 0)
        if (errno != EINTR) stats_fatal("Cannot lock %s", stats_path, errno);

    // Under the lock an empty table is a new one: the header goes first.
    struct stat status;
    if (::fstat(file.get(), &status) != 0) stats_fatal("Cannot read the size of %s", stats_path, errno);
    const std::string text = status.st_size == 0 ? kHeader + row : row;

    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            stats_fatal("Error writing %s", stats_path, n < 0 ? errno : EIO);
        }
        written += static_cast<std::size_t>(n);
    }

    ::flock(file.get(), LOCK_UN);
    if (::close(file.release()) != 0) stats_fatal("Error writing %s", stats_path, errno);
}
