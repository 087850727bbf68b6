// Responses of uniformly magnetised cells: the exact edge sum near a cell,
// the centroid series of its area moments farther away.
#include "magnet/permeable_kernel.h"

#include <cmath>

#include "core/constants.h"

namespace {

constexpr double kInv4Pi = 1.0 / (4.0 * kPi);
constexpr double kInv2Pi = 1.0 / (2.0 * kPi);

// Area centroid of a clockwise quadrilateral: sum over the edges of
// (V_k + V_(k+1)) (V_k x V_(k+1)) / (3 sum V_k x V_(k+1)).
Point quad_centroid(const Point* q) {
    double cx = 0.0;
    double cy = 0.0;
    double twice = 0.0;
    for (int k = 0; k < 4; ++k) {
        const Point& a = q[k];
        const Point& b = q[(k + 1) % 4];
        const double cross = a.x * b.y - b.x * a.y;
        cx += (a.x + b.x) * cross;
        cy += (a.y + b.y) * cross;
        twice += cross;
    }
    return {cx / (3.0 * twice), cy / (3.0 * twice)};
}

}  // namespace

CellResponse cell_response_exact(const Point* quad, Point p) {
    // ln|z - V|^2 once per vertex; per edge a -> c the ratio
    // (z - c) conj(z - a) gives the arc tangent of Log((z - c) / (z - a)).
    double log_sq[4];
    for (int k = 0; k < 4; ++k) {
        const double dx = p.x - quad[k].x;
        const double dy = p.y - quad[k].y;
        log_sq[k] = std::log(dx * dx + dy * dy);
    }
    double sum_re = 0.0;
    double sum_im = 0.0;
    for (int k = 0; k < 4; ++k) {
        const Point& a = quad[k];
        const Point& c = quad[(k + 1) % 4];
        const double dx = c.x - a.x;
        const double dy = c.y - a.y;
        const double length_sq = dx * dx + dy * dy;
        if (length_sq == 0.0) continue;  // a collapsed edge carries no charge
        // conj(d) / d = conj(d)^2 / |d|^2
        const double e_re = (dx * dx - dy * dy) / length_sq;
        const double e_im = -2.0 * dx * dy / length_sq;
        const double ax = p.x - a.x;
        const double ay = p.y - a.y;
        const double qx = p.x - c.x;
        const double qy = p.y - c.y;
        const double l_re = 0.5 * (log_sq[(k + 1) % 4] - log_sq[k]);
        const double l_im = std::atan2(qy * ax - qx * ay, qx * ax + qy * ay);
        // -i e l / (4 pi): -i (x + i y) = y - i x
        sum_re += e_re * l_im + e_im * l_re;
        sum_im -= e_re * l_re - e_im * l_im;
    }
    return {kInv4Pi * sum_re, kInv4Pi * sum_im};
}

CellSet CellSet_build(std::vector<Point> cell_vertices) {
    CellSet cells;
    const uint32_t n = static_cast<uint32_t>(cell_vertices.size() / 4);
    cells.count = n;
    cells.vertices = std::move(cell_vertices);
    cells.cx.resize(n);
    cells.cy.resize(n);
    cells.area.resize(n);
    cells.near_sq.resize(n);
    cells.far_re.assign(static_cast<std::size_t>(CellSet::kFarOrders) * n, 0.0);
    cells.far_im.assign(static_cast<std::size_t>(CellSet::kFarOrders) * n, 0.0);
    for (uint32_t j = 0; j < n; ++j) {
        const Point* q = &cells.vertices[4 * static_cast<std::size_t>(j)];
        const Point centre = quad_centroid(q);
        cells.cx[j] = centre.x;
        cells.cy[j] = centre.y;
        double radius_sq = 0.0;
        // Moments by the fan of triangles (centroid, V_i, V_(i+1)): over a
        // triangle with corners 0, a, b,
        //   \int\int z^k dA = A 2 / ((k + 1)(k + 2)) sum_(l <= k) a^l b^(k-l).
        double moment_re[CellSet::kFarOrders] = {};
        double moment_im[CellSet::kFarOrders] = {};
        for (int i = 0; i < 4; ++i) {
            const double ax = q[i].x - centre.x;
            const double ay = q[i].y - centre.y;
            const double bx = q[(i + 1) % 4].x - centre.x;
            const double by = q[(i + 1) % 4].y - centre.y;
            radius_sq = std::fmax(radius_sq, ax * ax + ay * ay);
            const double triangle = 0.5 * (bx * ay - ax * by);  // positive for clockwise
            // h_k = sum_(l <= k) a^l b^(k-l) by h_k = b h_(k-1) + a^k.
            double h_re = 1.0;
            double h_im = 0.0;
            double ak_re = 1.0;
            double ak_im = 0.0;
            for (int k = 0; k < CellSet::kFarOrders; ++k) {
                if (k > 0) {
                    const double next_re = ak_re * ax - ak_im * ay;
                    ak_im = ak_re * ay + ak_im * ax;
                    ak_re = next_re;
                    const double h_next_re = bx * h_re - by * h_im + ak_re;
                    h_im = bx * h_im + by * h_re + ak_im;
                    h_re = h_next_re;
                }
                const double weight = triangle * 2.0 / ((k + 1.0) * (k + 2.0));
                moment_re[k] += weight * h_re;
                moment_im[k] += weight * h_im;
            }
        }
        cells.area[j] = moment_re[0];
        cells.near_sq[j] = CellSet::kNearRatio * CellSet::kNearRatio * radius_sq;
        for (int k = 0; k < CellSet::kFarOrders; ++k) {
            cells.far_re[static_cast<std::size_t>(k) * n + j] = -(k + 1) * kInv2Pi * moment_re[k];
            cells.far_im[static_cast<std::size_t>(k) * n + j] = -(k + 1) * kInv2Pi * moment_im[k];
        }
    }
    return cells;
}

namespace {

// The far series of cells 0 .. n-1 at p, by Horner's scheme in u = 1 / w:
// g = u^2 (c_0 + u (c_1 + u (c_2 + ...))).  Restricted parameters, so that
// the loop runs on vectors.  A cell whose centroid is p gets a finite
// placeholder.
void far_series(uint32_t n, Point p, const double* __restrict cx, const double* __restrict cy,
                const double* __restrict far_re, const double* __restrict far_im, double* __restrict g_re,
                double* __restrict g_im) {
    constexpr int top = CellSet::kFarOrders - 1;
    for (uint32_t j = 0; j < n; ++j) {
        const double wx = p.x - cx[j];
        const double wy = p.y - cy[j];
        const double r_sq = wx * wx + wy * wy;
        const double w_sq = r_sq > 1e-300 ? r_sq : 1e-300;
        const double u_re = wx / w_sq;
        const double u_im = -wy / w_sq;
        double s_re = far_re[static_cast<std::size_t>(top) * n + j];
        double s_im = far_im[static_cast<std::size_t>(top) * n + j];
        for (int k = top - 1; k >= 0; --k) {
            const double t_re = s_re * u_re - s_im * u_im + far_re[static_cast<std::size_t>(k) * n + j];
            s_im = s_re * u_im + s_im * u_re + far_im[static_cast<std::size_t>(k) * n + j];
            s_re = t_re;
        }
        const double u2_re = u_re * u_re - u_im * u_im;
        const double u2_im = 2.0 * u_re * u_im;
        g_re[j] = s_re * u2_re - s_im * u2_im;
        g_im[j] = s_re * u2_im + s_im * u2_re;
    }
}

}  // namespace

void CellSet_response_row(const CellSet& cells, Point p, double* g_re, double* g_im) {
    const uint32_t n = cells.count;
    far_series(n, p, cells.cx.data(), cells.cy.data(), cells.far_re.data(), cells.far_im.data(), g_re, g_im);
    for (uint32_t j = 0; j < n; ++j) {
        const double wx = p.x - cells.cx[j];
        const double wy = p.y - cells.cy[j];
        if (wx * wx + wy * wy >= cells.near_sq[j]) continue;
        const CellResponse g = cell_response_exact(&cells.vertices[4 * static_cast<std::size_t>(j)], p);
        g_re[j] = g.re;
        g_im[j] = g.im;
    }
}
