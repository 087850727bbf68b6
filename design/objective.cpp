#include "design/objective.h"

#include <string>

#include "core/error.h"
#include "core/text.h"

namespace {
const char* const kSource = "optimise";
}

// Residual layout, circle i and order k: entry 2*pm*i + 2k holds the normal
// residual B_k - b_k r^k, entry 2*pm*i + 2k + 1 the skew residual
// A_k - a_k r^k.  Orders beyond a circle's own coefficients are wanted zero.
void Magnet_harmonics_FL2(const double* params, int n, double* residuals, int m, void* context) {
    const auto* ctx = static_cast<const HarmonicsContext*>(context);
    const int nc = static_cast<int>(ctx->circles.count);
    if (nc <= 0) {
        const std::string message =
            string_printf("optimise: no goal circles to compare harmonics on (bm=%d); the goal radius must be positive", m);
        throw_error(kSource, message);
    }
    const int pm = (m / nc) / 2;

    OwnedVector p(vector_alloc(static_cast<uint32_t>(n)));
    for (int j = 0; j < n; ++j) p[j] = params[j];
    // Zeroed lists release safely, should the builder throw half-way.
    Magnet built{};
    try {
        ctx->build(&built, p.get(), ctx->build_context);
    } catch (...) {
        Magnet_free(built);
        throw;
    }
    const OwnedMagnet magnet(built);
    p.reset();

    const OwnedVector normal(vector_alloc(static_cast<uint32_t>(pm)));
    const OwnedVector skew(vector_alloc(static_cast<uint32_t>(pm)));
    int filled = 0;
    for (int i = 0; i < nc; ++i) {
        const MultipoleGoal& circle = dynarray_at<MultipoleGoal>(ctx->circles, static_cast<uint32_t>(i));
        const double r = circle.gfr;
        Magnet_harmonics(*magnet, circle.gfc, r, normal.get(), skew.get());

        const int pm_goal = vector_length(circle.normal);
        // The wanted harmonics are padded with zeros up to pm orders; a goal
        // with more orders than the objective compares cannot be met.
        const int g_length = pm_goal < pm ? 2 * pm : 2 * pm_goal;
        if (g_length != 2 * pm) {
            const std::string message =
                string_printf("optimise: coil %d/%d disagreement x[] has length %d, g[] has length %d, pm*2=%d, bm=%d",
                              i, nc, 2 * pm, g_length, 2 * pm, m);
            throw_error(kSource, message);
        }
        if (filled + 2 * pm > m) {
            const std::string message = string_printf("optimise: coil %d/%d trying to fill to length %d but bm=%d", i,
                                                      nc, filled + 2 * pm, m);
            throw_error(kSource, message);
        }

        double rk = 1.0;
        for (int k = 0; k < pm; ++k) {
            const double wanted_normal = k < pm_goal ? circle.normal[k] * rk : 0.0;
            const double wanted_skew = k < pm_goal ? circle.skew[k] * rk : 0.0;
            residuals[filled + 2 * k] = normal[k] - wanted_normal;
            residuals[filled + 2 * k + 1] = skew[k] - wanted_skew;
            rk *= r;
        }
        filled += 2 * pm;
    }
    if (filled < m) {
        const std::string message =
            string_printf("optimise: %d coils only filled to length %d but bm=%d", nc, filled, m);
        throw_error(kSource, message);
    }
}
