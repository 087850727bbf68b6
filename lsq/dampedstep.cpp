// Damped least-squares (Levenberg-Marquardt) step search.
//
// With the thin SVD J = U diag(S) W of the Jacobian, the step for damping
// lambda, the solution of (J^T J + lambda^2 I) delta = J^T r, is
// delta = W^T diag(S / (S^2 + lambda^2)) U^T r: two small products per damping
// value and no new factorisation.  A whole list of damping values is tried at
// once; all trial vectors are evaluated as one batch and the one with the
// smallest residual norm is kept when it beats the current norm.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "lsq/dampedstep.h"
#include "lsq/evalrows.h"

namespace {

// z = U^T r, each element summed in the order of the rows of U.
std::vector<double> left_projection(const double* const* u, const double* r) {
    const int m = matrix_rows(u);
    const int k = matrix_cols(u);
    std::vector<double> z(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
        double sum = 0.0;
        for (int t = 0; t < m; ++t) sum += u[t][i] * r[t];
        z[i] = sum;
    }
    return z;
}

// The step for damping lambda from z = U^T r, which does not depend on it.
Vector damped_step_from_projection(const double* s, const std::vector<double>& z, const double* const* w,
                                   double lambda) {
    const int k = static_cast<int>(z.size());
    const int n = matrix_cols(w);
    std::vector<double> y(z.size());
    const double q = lambda * lambda;
    for (int i = 0; i < k; ++i) {
        if (q > 0.0 || s[i] != 0.0)
            y[i] = z[i] * s[i] / (s[i] * s[i] + q);
        else
            y[i] = 0.0;  // undamped step along a null direction: none
    }

    Vector delta = vector_alloc(static_cast<uint32_t>(n));
    for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int i = 0; i < k; ++i) sum += w[i][j] * y[i];
        delta[j] = sum;
    }
    return delta;
}

}  // namespace

Vector svd_damped_step(const double* s, const double* const* u, const double* const* w, const double* r,
                       double lambda) {
    return damped_step_from_projection(s, left_projection(u, r), w, lambda);
}

void dampedstep_candidates(FL2Problem* problem, const double* p, const double* r, const double* s,
                           const double* const* u, const double* const* w, const double* damping, int n_damping,
                           const double* fractions, int n_fractions, Matrix* param_rows, Matrix* residual_rows) {
    const std::vector<double> z = left_projection(u, r);  // the same for every damping value
    dampedstep_candidates_of(
        problem, p, [&](double lambda) { return damped_step_from_projection(s, z, w, lambda); }, damping, n_damping,
        fractions, n_fractions, param_rows, residual_rows);
}

void dampedstep_candidates_of(FL2Problem* problem, const double* p, const DampedStepOf& step, const double* damping,
                              int n_damping, const double* fractions, int n_fractions, Matrix* param_rows,
                              Matrix* residual_rows) {
    const int n = problem->n_params;
    const int rows = n_damping * n_fractions;
    OwnedMatrix params(matrix_new(rows, n));
    OwnedMatrix residuals(matrix_new(rows, problem->n_residuals));
    for (int a = n_damping - 1; a >= 0; --a) {
        Vector delta = step(damping[a]);
        for (int b = n_fractions - 1; b >= 0; --b) {
            double* row = params[a * n_fractions + b];
            for (int j = 0; j < n; ++j) row[j] = p[j] - fractions[b] * delta[j];
        }
        vector_free(delta);
    }
    FL2Problem_evalrows(problem, params.get(), residuals.get(), rows);
    *param_rows = params.release();
    *residual_rows = residuals.release();
}

Vector dampedstep_select(FL2Problem* problem, const double* const* param_rows, const double* const* residual_rows,
                         const double* damping, int n_damping, const double* fractions, int n_fractions,
                         double* best_norm, double* chosen_damping, double* chosen_fraction) {
    const int n = problem->n_params;
    const int m = problem->n_residuals;
    Vector result = vector_alloc(static_cast<uint32_t>(n));
    *chosen_damping = -1.0;
    *chosen_fraction = -1.0;
    // Whether a candidate was taken is kept apart from the chosen damping
    // value, so that a damping value below zero cannot pass for "none".
    bool taken = false;

    // From the last candidate down: of equal norms the first met (higher
    // damping index) wins.  "Not >=" rather than "<" takes a candidate whose
    // norm is not a number when it is met.
    for (int a = n_damping - 1; a >= 0; --a) {
        for (int b = n_fractions - 1; b >= 0; --b) {
            const int row = a * n_fractions + b;
            double sum = 0.0;
            for (int j = 0; j < m; ++j) sum += residual_rows[row][j] * residual_rows[row][j];
            const double norm = std::sqrt(sum);
            if (norm >= *best_norm) continue;
            for (int j = 0; j < n; ++j) result[j] = param_rows[row][j];
            *best_norm = norm;
            *chosen_damping = damping[a];
            *chosen_fraction = fractions[b];
            taken = true;
        }
    }
    if (!taken) {
        vector_free(result);
        return nullptr;
    }
    return result;
}

Vector FL2Problem_dampedstep(FL2Problem* problem, const double* p, const double* r, const double* s,
                             const double* const* u, const double* const* w, const double* damping, int n_damping,
                             const double* fractions, int n_fractions, double* best_norm, double* chosen_damping,
                             double* chosen_fraction) {
    const std::vector<double> z = left_projection(u, r);  // the same for every damping value
    return FL2Problem_dampedstep_of(
        problem, p, [&](double lambda) { return damped_step_from_projection(s, z, w, lambda); }, damping, n_damping,
        fractions, n_fractions, best_norm, chosen_damping, chosen_fraction);
}

Vector FL2Problem_dampedstep_of(FL2Problem* problem, const double* p, const DampedStepOf& step, const double* damping,
                                int n_damping, const double* fractions, int n_fractions, double* best_norm,
                                double* chosen_damping, double* chosen_fraction) {
    Matrix param_rows = nullptr;
    Matrix residual_rows = nullptr;
    dampedstep_candidates_of(problem, p, step, damping, n_damping, fractions, n_fractions, &param_rows,
                             &residual_rows);
    const OwnedMatrix owned_params(param_rows);
    const OwnedMatrix owned_residuals(residual_rows);
    return dampedstep_select(problem, param_rows, residual_rows, damping, n_damping, fractions, n_fractions, best_norm,
                             chosen_damping, chosen_fraction);
}

Vector FL2Problem_dampedstep_walk(FL2Problem* problem, const double* p, const DampedStepOf& step,
                                  const double* damping, int n_damping, double start, double* best_norm,
                                  double* chosen_damping) {
    *chosen_damping = -1.0;
    if (n_damping <= 0) return nullptr;
    const int n = problem->n_params;
    const int m = problem->n_residuals;

    // The damping values in increasing order (a list round a centre far
    // from 1 carries whole decades after its 21 values).
    std::vector<int> order(static_cast<std::size_t>(n_damping));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return damping[a] < damping[b]; });

    OwnedMatrix params(matrix_new(n_damping, n));
    OwnedMatrix residuals(matrix_new(n_damping, m));
    std::vector<double> norms(static_cast<std::size_t>(n_damping), -1.0);  // -1: not evaluated
    const auto norm_at = [&](int position) {
        const int a = order[position];
        if (norms[a] < 0.0) {
            const OwnedVector delta(step(damping[a]));
            for (int j = 0; j < n; ++j) params[a][j] = p[j] - delta[j];
            double* param_row = params[a];
            double* residual_row = residuals[a];
            FL2Problem_evalrows(problem, &param_row, &residual_row, 1);
            double sum = 0.0;
            for (int j = 0; j < m; ++j) sum += residual_row[j] * residual_row[j];
            // A norm that is not a number ranks above every number, so that
            // the walk leaves it.
            norms[a] = std::isnan(sum) ? HUGE_VAL : std::sqrt(sum);
        }
        return norms[a];
    };
    // Of two equal norms the larger damping (the shorter step) is kept, as
    // in the batch search.
    const auto better = [&](int candidate, int current) {
        const double a = norm_at(candidate);
        const double b = norm_at(current);
        return a < b || (a == b && candidate > current);
    };

    int at = 0;
    double nearest = HUGE_VAL;
    for (int position = 0; position < n_damping; ++position) {
        const double distance = std::fabs(std::log(damping[order[position]] / start));
        if (distance < nearest) {
            nearest = distance;
            at = position;
        }
    }
    for (;;) {
        int next = at;
        if (at > 0 && better(at - 1, next)) next = at - 1;
        if (at + 1 < n_damping && better(at + 1, next)) next = at + 1;
        if (next == at) break;
        at = next;
    }

    const int a = order[at];
    if (!(norms[a] < *best_norm)) return nullptr;
    *best_norm = norms[a];
    *chosen_damping = damping[a];
    problem->taken_params.assign(params[a], params[a] + n);
    problem->taken_residuals.assign(residuals[a], residuals[a] + m);
    // A matrix row carries no element count in front: copied into a Vector.
    Vector result = vector_alloc(static_cast<uint32_t>(n));
    for (int j = 0; j < n; ++j) result[j] = params[a][j];
    return result;
}

void damping_list(DynArray* list, double centre) {
    dynarray_init(list, sizeof(double));
    // Factors 1e-4 ... 1e4 round the centre, 10^(4 t^3) for t in [-1, 1]:
    // dense near 1, coarse towards both ends.
    dynarray_push(list, centre * 1e-4);
    for (int k = 1; k <= 20; ++k) {
        const double t = (k - 10) * 0.1;
        dynarray_push(list, centre * std::pow(10.0, 4.0 * t * t * t));
    }
    // A centre more than four decades from 1 would leave damping 1 and its
    // neighbourhood out of reach: add the missing whole decades.
    const double decades = std::fabs(std::log10(centre));
    if (decades > 4.0) {
        for (int f = 0; f < decades - 4.0; ++f)
            dynarray_push(list, centre > 1.0 ? std::pow(10.0, f) : std::pow(0.1, f));
    }
}
