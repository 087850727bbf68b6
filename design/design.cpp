#include "design/design.h"

#include <chrono>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "design/objective.h"
#include "design/result_files.h"
#include "halbach/block_check.h"
#include "halbach/halbach.h"
#include "lsq/dampedstep.h"
#include "lsq/problem.h"
#include "lsq/random.h"
#include "lsq/svd.h"

namespace {

const char* const kSource = "wedgeopt";

// Tolerances on the requested components, relative to the largest wanted
// field on their goal circle: the loop stops at 1e-5 and a design counts as
// converged at 1e-3, the same fractions as the absolute tolerances take of
// the field at R.
constexpr double kStopRelative = 1e-5;
constexpr double kConvergedRelative = 1e-3;

std::string opening_message(const MultipoleGoal& goal, const HalbachSpec& spec) {
    std::string message = string_printf("Designing Halbach magnet for R=%g gfr=%lg", spec.R, goal.gfr);
    const int n = vector_length(goal.normal);
    static const char* const kNormalNames[] = {"dipole", "quad", "sext", "oct"};
    for (int k = 0; k < n; ++k) {
        if (goal.normal[k] == 0.0) continue;
        if (k < 4)
            message += string_printf(" %s=%lg", kNormalNames[k], goal.normal[k]);
        else
            message += string_printf(" p%d=%lg", 2 * (k + 1), goal.normal[k]);
    }
    for (int k = 0; k < n; ++k)
        if (goal.skew[k] != 0.0) message += string_printf(" p%ds=%lg", 2 * (k + 1), goal.skew[k]);
    return message;
}

// Largest wanted field of any order at the aperture radius.
double largest_wanted_field(const MultipoleGoal& goal, double R) {
    const int n = vector_length(goal.normal);
    double bmax = 0.0;
    double rk = 1.0;
    for (int k = 0; k < n; ++k) {
        bmax = std::fmax(bmax, std::fmax(std::fabs(goal.normal[k]), std::fabs(goal.skew[k])) * rk);
        rk *= R;
    }
    return bmax;
}


// How far the magnet is from the request.
struct HarmonicError {
    // Largest absolute harmonic residual over every goal circle and every
    // order, wanted or not, in tesla.
    double largest;
    // Largest residual of a requested component (an order's normal or skew
    // part with a non-zero wanted coefficient), as a fraction of the largest
    // wanted field on its own circle, sum over k of |c_k| r^k taken as the
    // largest single term max_k max(|b_k|, |a_k|) r^k.  The tolerance on
    // `largest` is set by the field at the aperture radius R; on a goal
    // circle much smaller than R, or for a high order, the wanted field there
    // can be far below that tolerance, so the request itself is judged
    // relative to its own size.
    double requested;
};

// The harmonic error of the magnet.  The harmonics Vectors are work space.
// A NaN harmonic (a degenerate magnet) makes both figures NaN, which no
// tolerance accepts; fmax would drop it and report success.
HarmonicError harmonic_error(const Magnet& magnet, const GoalFields& circles, Vector normal, Vector skew) {
    const int orders = vector_length(normal);
    HarmonicError error{0.0, 0.0};
    for (uint32_t c = 0; c < circles.count; ++c) {
        const MultipoleGoal& circle = dynarray_at<MultipoleGoal>(circles, c);
        Magnet_harmonics(magnet, circle.gfc, circle.gfr, normal, skew);
        const int wanted = vector_length(circle.normal);
        double wanted_field = 0.0;
        double rk = 1.0;
        for (int k = 0; k < wanted && k < orders; ++k) {
            wanted_field = std::fmax(wanted_field, std::fmax(std::fabs(circle.normal[k]), std::fabs(circle.skew[k])) * rk);
            normal[k] -= circle.normal[k] * rk;
            skew[k] -= circle.skew[k] * rk;
            rk *= circle.gfr;
        }
        for (int k = 0; k < orders; ++k) {
            for (const double e : {std::fabs(normal[k]), std::fabs(skew[k])})
                if (std::isnan(e) || e > error.largest) error.largest = e;
        }
        for (int k = 0; k < wanted && k < orders && wanted_field > 0.0; ++k) {
            const double normal_part = circle.normal[k] != 0.0 ? std::fabs(normal[k]) / wanted_field : 0.0;
            const double skew_part = circle.skew[k] != 0.0 ? std::fabs(skew[k]) / wanted_field : 0.0;
            for (const double e : {normal_part, skew_part})
                if (std::isnan(e) || e > error.requested) error.requested = e;
        }
    }
    return error;
}

double euclidean_norm(const double* v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

OwnedMagnet build_magnet(const double* params, const HalbachGeometry& geometry) {
    // Zeroed lists release safely, should the builder throw half-way.
    Magnet built{};
    try {
        makemagnet_halbach(&built, params, geometry);
    } catch (...) {
        Magnet_free(built);
        throw;
    }
    return OwnedMagnet(built);
}

// One damped least-squares iteration: returns the new parameters and the
// damping value chosen for the centre update.
OwnedVector damped_iteration(FL2Problem* problem, const double* p, double centre, Random15* generator,
                             double* chosen_damping) {
    const int n = problem->n_params;
    Vector r_raw = nullptr;
    const OwnedMatrix jacobian(FL2Problem_fresp(problem, p, &r_raw));
    const OwnedVector r(r_raw);
    const double norm = euclidean_norm(r.get(), problem->n_residuals);

    if (n == 0) {  // nothing to vary: the step is zero
        *chosen_damping = centre;
        return OwnedVector(vector_copy(p));
    }

    Matrix u_raw = nullptr;
    Matrix w_raw = nullptr;
    const OwnedVector s(matrix_svd(jacobian.get(), &u_raw, &w_raw));
    const OwnedMatrix u(u_raw);
    const OwnedMatrix w(w_raw);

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
    dynarray_push(&fractions, 1.0);

    double best = norm;
    double chosen_fraction = -1.0;
    *chosen_damping = -1.0;
    OwnedVector next(FL2Problem_dampedstep(problem, p, r.get(), s.get(), u.get(), w.get(),
                                           dynarray_items<double>(damping), static_cast<int>(damping.count),
                                           dynarray_items<double>(fractions), static_cast<int>(fractions.count), &best,
                                           chosen_damping, &chosen_fraction));
    if (!next) {
        // Fallback: a dense sweep of damping values over 30 decades, with a
        // random start so that repeated failures do not retry the same list.
        dynarray_clear(&damping);
        double d = 1e-15 * std::pow(1.1, random_uniform(generator, 1.0));
        while (d <= 1e15) {
            dynarray_push(&damping, d);
            d *= 1.1;
        }
        next.reset(FL2Problem_dampedstep(problem, p, r.get(), s.get(), u.get(), w.get(),
                                         dynarray_items<double>(damping), static_cast<int>(damping.count),
                                         dynarray_items<double>(fractions), static_cast<int>(fractions.count), &best,
                                         chosen_damping, &chosen_fraction));
        if (!next) {
            next.reset(vector_copy(p));
            *chosen_damping = centre * (0.99 + random_uniform(generator, 0.02));
        }
    }
    return next;
}

}  // namespace

GoalFields design_goal_circles(const MultipoleGoal& goal, const HalbachGeometry& geometry) {
    if (geometry.yoval > 0) return GoalFields_from_goal(goal, 0.4 * geometry.yoval);
    GoalFields circles;
    dynarray_init(&circles, sizeof(MultipoleGoal));
    MultipoleGoal copy = goal;
    copy.normal = vector_copy(goal.normal);
    copy.skew = vector_copy(goal.skew);
    dynarray_append(&circles, &copy);
    return circles;
}

DesignSummary halbach_design_run(const MultipoleGoal& goal, const DesignSettings& settings, const char* base,
                                 Magnet* final_magnet, Vector normal_harmonics, Vector skew_harmonics) {
    const auto start = std::chrono::steady_clock::now();
    const HalbachGeometry& geometry = settings.geometry;
    const HalbachSpec& spec = geometry.spec;
    const long circle_count = design_goal_circle_count(goal.gfr, geometry.yoval);
    if (circle_count > kMaxGoalCircles)
        throw_error(kSource, string_printf("yoval=%g too small for gfr=%g: the oval design compares harmonics on "
                                           "goal circles of radius 0.4 yoval along the good field region, here "
                                           "%s%ld of them; at most %ld are supported (yoval at least %.3g m)",
                                           geometry.yoval, goal.gfr, circle_count > 10 * kMaxGoalCircles - 1 ? "over " : "",
                                           circle_count, kMaxGoalCircles, goal.gfr / (0.4 * (kMaxGoalCircles - 1))));
    sink_info(settings.sink, kSource, opening_message(goal, spec));

    DesignSummary summary;
    const double bmax = largest_wanted_field(goal, spec.R);
    summary.stop_tolerance = 1e-5 * bmax;
    summary.converged_tolerance = 0.001 * bmax;

    const int n_params = makemagnet_halbach_nparams(spec, geometry.yoval);
    OwnedVector p(vector_alloc(static_cast<uint32_t>(n_params)));
    for (int i = 0; i < n_params; ++i) p[i] = 0.005 * std::sin(100.0 * std::cos(static_cast<double>(i)));

    const int orders = settings.harmonic_orders;
    if (orders < 1) throw_error(kSource, string_printf("harmonic_orders=%d: at least one order is needed", orders));
    if ((normal_harmonics == nullptr) != (skew_harmonics == nullptr) ||
        (normal_harmonics && (vector_length(normal_harmonics) != orders || vector_length(skew_harmonics) != orders)))
        throw_error(kSource, string_printf("halbach_design: the harmonics vectors must both hold %d orders", orders));
    // Work space of the error measure and of the final harmonics.
    const OwnedVector work_normal(vector_alloc(static_cast<uint32_t>(orders)));
    const OwnedVector work_skew(vector_alloc(static_cast<uint32_t>(orders)));

    OwnedGoalFields circles(design_goal_circles(goal, geometry));

    HarmonicsContext context{*circles, makemagnet_halbach_builder, &geometry};
    FL2Problem problem{};
    problem.model = Magnet_harmonics_FL2;
    problem.n_params = n_params;
    problem.n_residuals = 2 * static_cast<int>(circles.size()) * orders;
    problem.context = &context;
    problem.settings.nthreads = settings.threads;
    Random15 generator{settings.random_state};

    {
        const OwnedMagnet initial = build_magnet(p.get(), geometry);
        check_ring_blocks(*initial, geometry, "initial");
    }
    HarmonicError error{0.0, 0.0};
    if (settings.iterations < 1) {
        // No iteration runs: the converged flag still reflects the magnet
        // that is handed back.
        const OwnedMagnet magnet = build_magnet(p.get(), geometry);
        error = harmonic_error(*magnet, *circles, work_normal.get(), work_skew.get());
        summary.stop_reason = DesignStopReason::iteration_limit;
    }
    double centre = 1.0;
    for (int iteration = 1; settings.iterations >= 1; ++iteration) {
        const int64_t evaluations_before = problem.evaluations;
        const OwnedVector kept(vector_copy(p.get()));
        double chosen_damping = -1.0;
        OwnedVector next = damped_iteration(&problem, p.get(), centre, &generator, &chosen_damping);
        for (int i = 0; i < n_params; ++i) p[i] = next[i];
        next.reset();
        centre *= std::sqrt(chosen_damping / centre);

        if (problem.observer) {
            const OwnedVector r(vector_alloc(static_cast<uint32_t>(problem.n_residuals)));
            FL2Problem_eval(&problem, p.get(), r.get());
            problem.observer(problem.observer_context, &problem, p.get(), r.get(), 1);
        }

        double step_sq = 0.0;
        for (int i = 0; i < n_params; ++i) step_sq += (kept[i] - p[i]) * (kept[i] - p[i]);
        const bool zero_step = std::sqrt(step_sq) == 0.0;

        const OwnedMagnet magnet = build_magnet(p.get(), geometry);
        error = harmonic_error(*magnet, *circles, work_normal.get(), work_skew.get());
        const double area = Magnet_area(*magnet);
        summary.history.push_back(DesignIteration{iteration, error.largest, error.requested, area, chosen_damping,
                                                  problem.evaluations - evaluations_before});
        sink_info(settings.sink, kSource,
                  string_printf("Iteration %d, error=%lg T, area=%lg cm^2", iteration, error.largest, area * 10000.0));

        if (error.largest <= summary.stop_tolerance && error.requested <= kStopRelative) {
            summary.stop_reason = DesignStopReason::tolerance_met;
            break;
        }
        if (zero_step) {
            summary.stop_reason = DesignStopReason::zero_step;
            break;
        }
        if (iteration >= settings.iterations) {
            summary.stop_reason = std::isfinite(error.largest) && std::isfinite(error.requested)
                                      ? DesignStopReason::iteration_limit
                                                       : DesignStopReason::non_finite_error;
            break;
        }
    }

    OwnedMagnet magnet = build_magnet(p.get(), geometry);
    check_ring_blocks(*magnet, geometry, "final");
    if (base) write_result_files(*magnet, circles.get(), base, spec.R, settings.magnet_length,
                                 settings.drawing_title.empty() ? nullptr : settings.drawing_title.c_str(),
                                 settings.pdf);
    if (normal_harmonics) Magnet_harmonics(*magnet, goal.gfc, goal.gfr, normal_harmonics, skew_harmonics);
    if (final_magnet) *final_magnet = magnet.release();

    summary.final_error = error.largest;
    summary.final_requested_error = error.requested;
    summary.converged = error.largest <= summary.converged_tolerance && error.requested <= kConvergedRelative;
    summary.model_evaluations = problem.evaluations;
    summary.message = string_printf("%s after %d iterations: error %g T, converged below %g T: %s",
                                    design_stop_reason_name(summary.stop_reason),
                                    static_cast<int>(summary.history.size()), error.largest,
                                    summary.converged_tolerance,
                                    summary.converged ? "yes" : "no");
    summary.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

int halbach_design(const MultipoleGoal& goal, const DesignSettings& settings, const char* base, Magnet* final_magnet,
                   Vector normal_harmonics, Vector skew_harmonics) {
    return halbach_design_run(goal, settings, base, final_magnet, normal_harmonics, skew_harmonics).converged ? 1 : 0;
}
