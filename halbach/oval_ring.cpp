// Halbach wedge ring round an oval (racetrack) aperture: half-height a, two
// semicircular ends of radius a centred at x = +/-b, straight sides between.
// The top half is a fan of end wedges round the left end, a row of top wedges
// over the straight side and a fan round the right end; the bottom half is its
// mirror image in the x axis.  The open midplane (half-height ym) is built
// into the fans: each fan's first ray starts on the end circle at height ym.
//
// Each wedge of the top half is driven by one parameter pair (px, py): its
// direction is the remanence direction, its length the depth, capped at 0.2 m.
//
// Runs on the worker threads of the least-squares evaluator, several calls at
// once: it reads only its arguments and writes only the magnet it builds.

#include <cmath>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "halbach/halbach.h"
#include "halbach/ring_layout.h"

namespace {

constexpr char kSource[] = "makemagnet_halbach_ovalwedges";

// Depth and remanence of the wedge driven by pair k.
struct WedgeDrive {
    double depth;
    double Bx, By;
};

WedgeDrive wedge_drive(const double* params, int k, double Br) {
    const double px = params[2 * k];
    const double py = params[2 * k + 1];
    const double length = std::sqrt(px * px + py * py);
    WedgeDrive drive{};
    drive.depth = std::fmin(length, kOvalMaxDepth);
    // A pair of length 0 has no direction: the wedge is left unmagnetised
    // (and has depth 0).
    drive.Bx = length > 0.0 ? Br * px / length : 0.0;
    drive.By = length > 0.0 ? Br * py / length : 0.0;
    return drive;
}

void append_wedge(Magnet* magnet, const Point (&corners)[4], const WedgeDrive& drive) {
    PolyBlock block{};
    dynarray_init(&block.vertices, sizeof(Point));
    for (const Point& p : corners) dynarray_push(&block.vertices, p);
    block.Bx = drive.Bx;
    block.By = drive.By;
    block.name = nullptr;
    dynarray_push(&magnet->polys, block);
}

}  // namespace

FanGeometry fan_geometry(double a, double b, double ym, double alpha, double beta) {
    FanGeometry fan{};
    fan.T = std::fmax(a - ym, 0.0) / (std::sin(alpha) - std::sin(beta));
    fan.H = ym - fan.T * std::sin(beta);
    fan.U = std::sqrt(std::fmax(a * a - ym * ym, 0.0)) + b - fan.T * std::cos(beta);
    fan.V = fan.U + fan.T * std::cos(alpha);
    return fan;
}

Magnet* makemagnet_halbach_ovalwedges(Magnet* output, const double* params, double a, double b, double Br,
                                      int mends, double ym, double alpha, double beta) {
    *output = Magnet_init();

    const int P = vector_length(params);
    if (P % 2 != 0)
        throw_error(kSource, "Odd number of parameters given to makemagnet_halbach_ovalwedges");
    const int wtot = P / 2;
    const int mtop = wtot - 2 * mends;
    if (mtop < 0 || (mtop == 0 && b > 0.0))
        throw_error(kSource, string_printf("mends=%d so %d end wedges, but %d parameters implies only %d wedges total in "
                                   "makemagnet_halbach_ovalwedges (mtop=%d)",
                                   mends, 2 * mends, P, wtot, mtop)
                         );
    // A negative fan size would take the top row's pairs beyond the end of
    // the parameter vector.
    if (mends < 0)
        throw_error(kSource, string_printf("mends=%d: the number of end wedges cannot be negative in "
                                   "makemagnet_halbach_ovalwedges",
                                   mends)
                         );
    // Each fan turns upwards from its first ray (beta) to the top row (alpha);
    // its inner radius (a - ym) / (sin(alpha) - sin(beta)) needs
    // sin(beta) < sin(alpha).  Otherwise the fans do not exist (the radius is
    // infinite, or the wedges would turn inside out).
    if (!(beta < alpha && std::sin(alpha) - std::sin(beta) > 0.0))
        throw_error(kSource, string_printf("End fans need beta < alpha and sin(beta) < sin(alpha), got alpha=%.9g beta=%.9g "
                                   "rad (thmidplane too large) in makemagnet_halbach_ovalwedges",
                                   alpha, beta)
                         );

    const FanGeometry fan = fan_geometry(a, b, ym, alpha, beta);
    const double T = fan.T;
    const double H = fan.H;
    const double U = fan.U;
    const double V = fan.V;
    int pair = 0;

    // Left fan, from the gap up to the top row.
    for (int j = 0; j < mends; ++j, ++pair) {
        const WedgeDrive drive = wedge_drive(params, pair, Br);
        const double th0 = beta + j * (alpha - beta) / mends;
        const double th1 = beta + (j + 1) * (alpha - beta) / mends;
        const double rho = T + drive.depth;
        const Point corners[4] = {{-U - rho * std::cos(th0), H + rho * std::sin(th0)},
                                  {-U - rho * std::cos(th1), H + rho * std::sin(th1)},
                                  {-U - T * std::cos(th1), H + T * std::sin(th1)},
                                  {-U - T * std::cos(th0), H + T * std::sin(th0)}};
        append_wedge(output, corners, drive);
    }

    // Top row, left to right.  The side edges lean from the left fan's last
    // ray (angle pi - alpha) evenly round to the right fan's (angle alpha).
    for (int i = 0; i < mtop; ++i, ++pair) {
        const WedgeDrive drive = wedge_drive(params, pair, Br);
        const double d = drive.depth;
        const double x0 = i * (2.0 * V / mtop) - V;
        const double x1 = (i + 1) * (2.0 * V / mtop) - V;
        const double lean0 = (alpha - kPi / 2.0) + i * (kPi - 2.0 * alpha) / mtop;
        const double lean1 = (alpha - kPi / 2.0) + (i + 1) * (kPi - 2.0 * alpha) / mtop;
        const Point corners[4] = {
            {x0 + d * std::tan(lean0), a + d}, {x1 + d * std::tan(lean1), a + d}, {x1, a}, {x0, a}};
        append_wedge(output, corners, drive);
    }

    // Right fan, from the top row down to the gap.
    for (int j = 0; pair < wtot; ++j, ++pair) {
        const WedgeDrive drive = wedge_drive(params, pair, Br);
        const double th0 = (kPi - alpha) + j * (alpha - beta) / mends;
        const double th1 = (kPi - alpha) + (j + 1) * (alpha - beta) / mends;
        const double rho = T + drive.depth;
        const Point corners[4] = {{U - rho * std::cos(th0), H + rho * std::sin(th0)},
                                  {U - rho * std::cos(th1), H + rho * std::sin(th1)},
                                  {U - T * std::cos(th1), H + T * std::sin(th1)},
                                  {U - T * std::cos(th0), H + T * std::sin(th0)}};
        append_wedge(output, corners, drive);
    }

    Magnet_mirror_y(output);
    return output;
}

void Magnet_mirror_y(Magnet* magnet) {
    const uint32_t top_half = magnet->polys.count;
    for (uint32_t i = 0; i < top_half; ++i) {
        // Copy before appending: the append may move the list's storage.
        PolyBlock image = PolyBlock_copy(Magnet_poly(*magnet, i));
        Poly_mirror_y(&image.vertices);
        image.Bx = -image.Bx;
        dynarray_push(&magnet->polys, image);
    }
}
