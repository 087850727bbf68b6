// The exact Jacobian of the design's residuals.
//
// Residual row 2 pm i + 2k (+1) is Re (Im) of H_k - wanted on circle i, the
// wanted part constant, so its derivative with respect to parameter t is
//   dH_k/dt = sum over the blocks driven by t's pair, over their vertices j,
//             dH_k/dx_j dx_j/dt + dH_k/dy_j dy_j/dt
//             + dH_k/dBx dBx/dt + dH_k/dBy dBy/dt,
// the first factors from the edge sums (magnet/harmonics_gradient.h), the
// second from the ring's construction (halbach/ring_tangents.h).  Each block
// depends on one pair only, so a block adds to two columns.
//
// Per goal circle the Jacobian is that of the path the model takes at the
// current parameters: the edge sums while every edge stays clear of the
// circle, the sampling (differentiated by finite differences) once one comes
// within 0.998 of it.  The two agree to rounding, so the change of path is
// no kink of the residuals, only of the way their derivative is found.
#include <algorithm>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "design/objective.h"
#include "magnet/harmonics_gradient.h"

namespace {

const char* const kSource = "optimise";

// Rows of circle `circle` by the five-point stencil of the finite-difference
// Jacobian (same step), from the harmonics of that circle alone.  Used where
// an edge meets the circle: the model samples the field there, and the
// sampled harmonics have no closed-form derivative.  Every perturbed magnet
// counts as one model evaluation.
void circle_by_differences(FL2Problem* problem, const HarmonicsContext& ctx, const double* params, int circle,
                           int pm, Matrix jacobian) {
    const int n = problem->n_params;
    const double h = FL2_difference_step(*problem, params);
    constexpr double kOffsets[4] = {2.0, 1.0, -1.0, -2.0};
    const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(ctx.circles, static_cast<uint32_t>(circle));
    OwnedVector p(vector_alloc(static_cast<uint32_t>(n)));
    for (int t = 0; t < n; ++t) p[t] = params[t];
    const auto orders = static_cast<uint32_t>(pm);
    OwnedVector normal[4] = {OwnedVector(vector_alloc(orders)), OwnedVector(vector_alloc(orders)),
                             OwnedVector(vector_alloc(orders)), OwnedVector(vector_alloc(orders))};
    OwnedVector skew[4] = {OwnedVector(vector_alloc(orders)), OwnedVector(vector_alloc(orders)), OwnedVector(vector_alloc(orders)),
                           OwnedVector(vector_alloc(orders))};
    const int row = 2 * pm * circle;
    for (int t = 0; t < n; ++t) {
        for (int s = 0; s < 4; ++s) {
            p[t] = params[t] + kOffsets[s] * h;
            Magnet built{};
            try {
                ctx.build(&built, p.get(), ctx.build_context);
            } catch (...) {
                Magnet_free(built);
                throw;
            }
            const OwnedMagnet magnet(built);
            Magnet_harmonics(*magnet, goal.gfc, goal.gfr, normal[s].get(), skew[s].get());
            ++problem->evaluations;
        }
        p[t] = params[t];
        for (int k = 0; k < pm; ++k) {
            jacobian[row + 2 * k][t] =
                (1.0 / (12.0 * h)) * ((normal[3][k] - normal[0][k]) + 8.0 * (normal[1][k] - normal[2][k]));
            jacobian[row + 2 * k + 1][t] =
                (1.0 / (12.0 * h)) * ((skew[3][k] - skew[0][k]) + 8.0 * (skew[1][k] - skew[2][k]));
        }
    }
}

}  // namespace

Matrix Magnet_harmonics_FL2_jacobian(FL2Problem* problem, const double* params, Vector* residuals_out) {
    const auto* ctx = static_cast<const HarmonicsContext*>(problem->context);
    const int n = problem->n_params;
    const int m = problem->n_residuals;
    if (!ctx->tangents) throw_error(kSource, "optimise: the exact Jacobian needs the ring's derivatives");

    // The residuals, through the model itself (which also checks the layout
    // of the residual vector against the goal circles), unless the step
    // search has just evaluated them at this very point.
    OwnedVector residuals(vector_alloc(static_cast<uint32_t>(m)));
    FL2Problem_known_residuals(problem, params, residuals.get());
    const int nc = static_cast<int>(ctx->circles.count);
    const int pm = (m / nc) / 2;

    OwnedVector p(vector_alloc(static_cast<uint32_t>(n)));
    for (int t = 0; t < n; ++t) p[t] = params[t];
    Magnet built{};
    std::vector<BlockTangent> tangents;
    try {
        tangents = ctx->tangents(&built, p.get(), ctx->build_context);
    } catch (...) {
        Magnet_free(built);
        throw;
    }
    const OwnedMagnet magnet(built);

    OwnedMatrix jacobian(matrix_new(m, n));
    for (int j = 0; j < m; ++j) std::fill(jacobian[j], jacobian[j] + n, 0.0);

    uint32_t most_vertices = 0;
    for (uint32_t b = 0; b < magnet->polys.count; ++b)
        most_vertices = std::max(most_vertices, Magnet_poly(*magnet, b).vertices.count);
    std::vector<Harmonic> d_vertex(2 * static_cast<std::size_t>(most_vertices) * pm);
    std::vector<Harmonic> d_remanence(2 * static_cast<std::size_t>(pm));
    HarmonicsGradientWork gradient_work;

    for (int i = 0; i < nc; ++i) {
        const MultipoleGoal& goal = dynarray_at<MultipoleGoal>(ctx->circles, static_cast<uint32_t>(i));
        if (!Magnet_harmonics_exact_applies(*magnet, goal.gfc, goal.gfr)) {
            circle_by_differences(problem, *ctx, params, i, pm, jacobian.get());
            continue;
        }
        const int row = 2 * pm * i;
        for (uint32_t b = 0; b < magnet->polys.count; ++b) {
            const BlockTangent& tangent = tangents[b];
            if (tangent.pair < 0) continue;
            const PolyBlock& block = Magnet_poly(*magnet, b);
            const uint32_t nv = block.vertices.count;
            polygon_harmonics_gradient(PolyBlock_points(block), nv, block.Bx, block.By, goal.gfc, goal.gfr, pm,
                                       d_vertex.data(), d_remanence.data(), gradient_work);
            double* const* J = jacobian.get();
            const int column = 2 * tangent.pair;
            for (int k = 0; k < pm; ++k) {
                Harmonic along_px = d_remanence[k] * tangent.dB_px.x + d_remanence[pm + k] * tangent.dB_px.y;
                Harmonic along_py = d_remanence[k] * tangent.dB_py.x + d_remanence[pm + k] * tangent.dB_py.y;
                for (uint32_t j = 0; j < nv; ++j) {
                    const Harmonic dx = d_vertex[2 * j * pm + k];
                    const Harmonic dy = d_vertex[(2 * j + 1) * pm + k];
                    along_px += dx * tangent.d_px[j].x + dy * tangent.d_px[j].y;
                    along_py += dx * tangent.d_py[j].x + dy * tangent.d_py[j].y;
                }
                J[row + 2 * k][column] += along_px.real();
                J[row + 2 * k + 1][column] += along_px.imag();
                J[row + 2 * k][column + 1] += along_py.real();
                J[row + 2 * k + 1][column + 1] += along_py.imag();
            }
        }
    }
    if (residuals_out) *residuals_out = residuals.release();
    return jacobian.release();
}
