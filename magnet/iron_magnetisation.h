// Iron wires magnetised by the magnet's own field: the magnetisation
// iteration, the multipole moments a permeable rod acquires in a non-uniform
// field, and the field and harmonics of those moments.
//
// An IronWire record carries the dipole of a rod of radius r filled to the
// fraction p of its section: exterior field
//   B_y + i B_x = p r^2 (i B_xhere - B_yhere) / (z - z_w)^2.
// In a non-uniform field the rod also carries higher moments; IronMoments is
// a side record that holds them per wire, so that the Magnet record, its field
// and its harmonics stay as they are.  With them, wire i's exterior field is
//   B_y + i B_x = sum_(k >= 0) m_ik / (z - z_i)^(k+2),
// k = 0 the record's dipole, k = 1 .. orders the induced moments (T m^(k+2)).
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/containers.h"
#include "magnet/field.h"
#include "magnet/magnet.h"

// dipole: each wire a uniformly magnetised rod (the IronWire field alone);
// induced: each wire also carries the induced higher moments of a permeable
// rod in the field gradient.
enum class IronModel { dipole, induced };

// Induced moments of every iron wire beyond the dipole, in list order.
struct IronMoments {
    int orders = 0;                            // moments per wire, k = 1 .. orders
    std::vector<std::complex<double>> values;  // wire i, order k at [i * orders + k - 1]
};

struct IronMagnetisationOptions {
    IronModel model = IronModel::induced;
    double bsat = 2.1;         // T: largest mu0 M of the iron (own inside field bsat / 2)
    double tolerance = 1e-9;   // T: the iteration ends when no B_here (nor any induced
                               // moment's field on its wire's circle) changes by more
    int max_iterations = 500;  // sweeps over all wires
    int induced_orders = 16;   // induced moments per wire (induced model)
    // A field applied besides the magnet's own, known by its harmonics (for
    // the difference a built magnet makes to its design, as measured):
    //   B_y + i B_x = sum_k background[k] ((z - background_centre) / background_radius)^k,
    // background[k] = B_k + i A_k in tesla.  Empty: none.
    std::vector<std::complex<double>> background{};
    Point background_centre{0.0, 0.0};
    double background_radius = 0.0;  // m; above 0 when there is a background
    const CancelFlag* cancel = nullptr;  // when set, the next wire's update throws Interrupted
};

enum class IronStop { converged, iteration_limit, diverged };

struct IronMagnetisationResult {
    IronStop stop = IronStop::converged;
    std::string message;          // why the iteration ended
    int iterations = 0;           // sweeps made
    double largest_change = 0.0;  // T: largest change of a B_here component or moment in the last sweep
    int saturated = 0;            // wires whose magnetisation is capped by bsat
    IronMoments moments;          // induced moments (none for the dipole model)
};

// Sets every iron wire's B_xhere, B_yhere (T) to the field at its centre from
// everything else, capped by saturation, until no value changes by more than
// the tolerance.  Bad options or overlapping wires (induced model): WedgeoptError.
IronMagnetisationResult Magnet_magnetise_iron(Magnet* magnet, const IronMagnetisationOptions& options);

// Field (T) of the induced moments alone at p, without iron-plate images;
// zero inside a wire.
BField IronMoments_field(const Magnet& magnet, const IronMoments& moments, Point p);
// Magnet_field plus the field of the induced moments (moments may be null).
BField Magnet_field_iron(const Magnet& magnet, const IronMoments* moments, Point p);

// Harmonics B_k, A_k (T at radius r about centre), k = 0 .. length(normal)-1,
// of the iron wires alone (dipoles and induced moments) in closed form.  Every
// wire must lie wholly outside the circle: WedgeoptError otherwise.
void IronWires_harmonics(const Magnet& magnet, const IronMoments* moments, Point centre, double r, Vector normal,
                         Vector skew);
// Adds the closed-form harmonics B_k + i A_k (T at radius r about centre),
// k = 0 .. orders-1, of one wire with its induced moments (induced_orders of
// them, or none) to out[k].  The wire must lie wholly outside the circle.
void IronWire_harmonics_add(const IronWire& wire, const std::complex<double>* induced, int induced_orders, Point centre,
                            double r, int orders, std::complex<double>* out);
// Harmonics (T) of the whole magnet with the induced moments: the blocks'
// harmonics plus the wires' closed form when every wire lies outside the
// circle and there are no iron plates, else the 360-point sampling of
// Magnet_field_iron.
void Magnet_harmonics_iron(const Magnet& magnet, const IronMoments* moments, Point centre, double r, Vector normal,
                           Vector skew);
