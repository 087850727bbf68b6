/*
 * Makes one damped least-squares iteration from p. It evaluates the Jacobian and residuals, then
 * factors the Jacobian by thin SVD or by bidiagonalisation, as settings.bidiagonal_steps says.
 * Next it looks for a step that lowers the residual norm: an optional walk over damping values
 * from problem->walk_start, then a batch search over damping_list(centre), then a dense
 * random-start sweep. If none of these succeeds, it keeps p. The `search` lambda hides which
 * factorisation is in use, and a chosen positive damping is stored as the next call's walk start.
 */
#include "lsq/damped_iteration.h"

#include <cmath>

#include "lsq/damped_bidiagonal.h"
#include "lsq/dampedstep.h"
#include "lsq/svd.h"

namespace {

double euclidean_norm(const double* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

}  // namespace

OwnedVector FL2Problem_damped_iteration(FL2Problem* problem, const double* p, double centre, Random15* generator,
                                        double* chosen_damping) {
    const int n = problem->n_params;
    Vector r_raw = nullptr;
    // FL2Problem_fresp returns the Jacobian and fills r_raw; both are put into owners at once so
    // that a later throw frees them.
    const OwnedMatrix jacobian(FL2Problem_fresp(problem, p, &r_raw));
    const OwnedVector r(r_raw);
    // The current residual norm is the bar every candidate must beat; best starts at it.
    const double norm = euclidean_norm(r.get(), problem->n_residuals);

    if (n == 0) {  // nothing to vary: the step is zero
        *chosen_damping = centre;
        return OwnedVector(vector_copy(p));
    }

    // The steps for every damping value: from the thin SVD J = U S W, or
    // from the bidiagonal J = Q B P^T when the problem asks for it.
    OwnedVector s;
    OwnedMatrix u;
    OwnedMatrix w;
    DampedBidiagonal bidiagonal;
    const bool by_bidiagonal = problem->settings.bidiagonal_steps != 0;
    if (by_bidiagonal) {
        bidiagonal = damped_bidiagonal_factor(jacobian.get(), r.get());
    } else {
        Matrix u_raw = nullptr;
        Matrix w_raw = nullptr;
        s.reset(matrix_svd(jacobian.get(), &u_raw, &w_raw));
        u.reset(u_raw);
        w.reset(w_raw);
    }
    const auto search = [&](const DynArray& damping, const DynArray& fractions, double* best, double* chosen,
                            double* fraction) {
        if (by_bidiagonal)
            return FL2Problem_dampedstep_of(
                problem, p, [&](double lambda) { return damped_bidiagonal_step(bidiagonal, lambda); },
                dynarray_items<double>(damping), static_cast<int>(damping.count), dynarray_items<double>(fractions),
                static_cast<int>(fractions.count), best, chosen, fraction);
        return FL2Problem_dampedstep(problem, p, r.get(), s.get(), u.get(), w.get(), dynarray_items<double>(damping),
                                     static_cast<int>(damping.count), dynarray_items<double>(fractions),
                                     static_cast<int>(fractions.count), best, chosen, fraction);
    };

    // Released on every way out, a model failing in the step search included.
    struct Lists {
        DynArray damping{};
        DynArray fractions{};
        ~Lists() {
            dynarray_destroy(&damping);
            dynarray_destroy(&fractions);
        }
    } lists;
    DynArray& damping = lists.damping;
    DynArray& fractions = lists.fractions;
    damping_list(&damping, centre);
    dynarray_init(&fractions, sizeof(double));
    // Only the fraction 1 is tried, so each damping value gives one full-step candidate.
    dynarray_push(&fractions, 1.0);

    double best = norm;
    // -1 marks "no candidate taken".
    double chosen_fraction = -1.0;
    *chosen_damping = -1.0;
    OwnedVector next;
    // The walk returns null when its local best does not beat best, leaving best untouched for the
    // batch search that follows.
    if (problem->settings.walk_damping != 0) {
        const DampedStepOf step = [&](double lambda) {
            return by_bidiagonal ? damped_bidiagonal_step(bidiagonal, lambda)
                                 : svd_damped_step(s.get(), u.get(), w.get(), r.get(), lambda);
        };
        next.reset(FL2Problem_dampedstep_walk(problem, p, step, dynarray_items<double>(damping),
                                              static_cast<int>(damping.count),
                                              problem->walk_start > 0.0 ? problem->walk_start : centre, &best,
                                              chosen_damping));
    }
    if (!next) next.reset(search(damping, fractions, &best, chosen_damping, &chosen_fraction));
    if (!next) {
        // Fallback: a dense sweep of damping values over 30 decades, with a
        // random start so that repeated failures do not retry the same list.
        dynarray_clear(&damping);
        // The sweep starts at 1e-15 times 1.1 raised to a random draw and grows by 1.1 up to 1e15:
        // about 725 values.
        double d = 1e-15 * std::pow(1.1, random_uniform(generator, 1.0));
        while (d <= 1e15) {
            dynarray_push(&damping, d);
            d *= 1.1;
        }
        next.reset(search(damping, fractions, &best, chosen_damping, &chosen_fraction));
        if (!next) {
            // Keeps p and jitters the centre, so the next iteration's lists differ.
            next.reset(vector_copy(p));
            *chosen_damping = centre * (0.99 + random_uniform(generator, 0.02));
        }
    }
    // Only a positive damping becomes the next walk start, so the -1 marker never reaches
    // walk_start.
    if (*chosen_damping > 0.0) problem->walk_start = *chosen_damping;
    return next;
}
