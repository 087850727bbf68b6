#include "design/design.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "design/objective.h"
#include "design/result_files.h"
#include "design/result_material.h"
#include "halbach/block_check.h"
#include "halbach/halbach.h"
#include "halbach/ring_tangents.h"
#include "lsq/damped_iteration.h"
#include "lsq/problem.h"
#include "lsq/random.h"

namespace {

const char* const kSource = "wedgeopt";

// Tolerances on the requested components, relative to the largest wanted
// field on their goal circle: the loop stops at 1e-5 and a design counts as
// converged at 1e-3, the same fractions as the absolute tolerances take of
// the field at R.
constexpr double kStopRelative = 1e-5;
constexpr double kConvergedRelative = 1e-3;
// At mu_r != 1 the outer passes end when the permeable field meets the
// requested components within this fraction (and the rest at the loop's own
// floor): the level to which the field solution itself is trusted.
constexpr double kPermeableRelative = 1e-4;
// Iteration limit of every pass after the first: the targets move by a small
// correction, which damped Gauss-Newton steps meet in one to three
// iterations; more would only let the ring wander (see the passes below).
constexpr int kLaterPassIterations = 5;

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

// The request's share of the material's limit at the aperture radius (see
// DesignSummary::material_fraction).
double material_limit_fraction(const MultipoleGoal& goal, double R, double Br) {
    const int n = vector_length(goal.normal);
    double fraction = 0.0;
    double rk = R;
    for (int k = 1; k < n; ++k) {
        const double order = k + 1.0;
        fraction += std::hypot(goal.normal[k], goal.skew[k]) * rk / (std::fabs(Br) * order / (order - 1.0));
        rk *= R;
    }
    return fraction;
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

// Folds one circle's differences from its targets into `error`: normal[k]
// and skew[k] are at k * stride, k < orders, and the wanted field is that of
// `request`.
void add_circle_error(const double* normal, const double* skew, std::ptrdiff_t stride, int orders,
                      const MultipoleGoal& request, HarmonicError& error) {
    const int wanted = vector_length(request.normal);
    double wanted_field = 0.0;
    double rk = 1.0;
    for (int k = 0; k < wanted && k < orders; ++k) {
        wanted_field = std::fmax(wanted_field, std::fmax(std::fabs(request.normal[k]), std::fabs(request.skew[k])) * rk);
        rk *= request.gfr;
    }
    for (int k = 0; k < orders; ++k) {
        for (const double e : {std::fabs(normal[k * stride]), std::fabs(skew[k * stride])})
            if (std::isnan(e) || e > error.largest) error.largest = e;
    }
    for (int k = 0; k < wanted && k < orders && wanted_field > 0.0; ++k) {
        const double normal_part = request.normal[k] != 0.0 ? std::fabs(normal[k * stride]) / wanted_field : 0.0;
        const double skew_part = request.skew[k] != 0.0 ? std::fabs(skew[k * stride]) / wanted_field : 0.0;
        for (const double e : {normal_part, skew_part})
            if (std::isnan(e) || e > error.requested) error.requested = e;
    }
}

// The harmonic error of the magnet against `targets`, the requested
// components and their wanted field taken from `requests` (the same circles;
// at mu_r != 1 the targets are the request corrected for the permeable
// blocks).  The harmonics Vectors are work space.  A NaN harmonic (a
// degenerate magnet) makes both figures NaN, which no tolerance accepts;
// fmax would drop it and report success.
HarmonicError harmonic_error(const Magnet& magnet, const GoalFields& targets, const GoalFields& requests,
                             Vector normal, Vector skew) {
    const int orders = vector_length(normal);
    HarmonicError error{0.0, 0.0};
    for (uint32_t c = 0; c < targets.count; ++c) {
        const MultipoleGoal& target = dynarray_at<MultipoleGoal>(targets, c);
        Magnet_harmonics(magnet, target.gfc, target.gfr, normal, skew);
        const int target_orders = vector_length(target.normal);
        double rk = 1.0;
        for (int k = 0; k < target_orders && k < orders; ++k) {
            normal[k] -= target.normal[k] * rk;
            skew[k] -= target.skew[k] * rk;
            rk *= target.gfr;
        }
        add_circle_error(normal, skew, 1, orders, dynarray_at<MultipoleGoal>(requests, c), error);
    }
    return error;
}

// The same from the design problem's residuals (Magnet_harmonics_FL2: per
// circle, normal and skew differences from the targets, order by order),
// which are those differences to the last bit.
HarmonicError harmonic_error_of_residuals(const double* residuals, const GoalFields& requests, int orders) {
    HarmonicError error{0.0, 0.0};
    for (uint32_t c = 0; c < requests.count; ++c) {
        const double* circle = residuals + 2 * static_cast<std::ptrdiff_t>(c) * orders;
        add_circle_error(circle, circle + 1, 2, orders, dynarray_at<MultipoleGoal>(requests, c), error);
    }
    return error;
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

// What the passes of one design share: the parameters, the generator, the
// damping centre and the evaluation count.
struct LoopState {
    OwnedVector p;
    Random15 generator;
    double centre = 1.0;
    int64_t evaluations = 0;
};

// Damped least squares from state.p against `targets` (the requested
// components judged with `requests`, the same circles) until the error meets
// the stopping tolerances (`floor`: the largest residual in T, the requested
// components relative), a step
// changes nothing or the iteration limit is reached; appends the iterations
// to the summary and sets its stop reason.  Returns the error of the last
// iterate.
HarmonicError least_squares_pass(const GoalFields& targets, const GoalFields& requests, const DesignSettings& settings,
                                 int pass, HarmonicError floor, LoopState& state, DesignSummary& summary, Vector work_normal,
                                 Vector work_skew) {
    const HalbachGeometry& geometry = settings.geometry;
    const int n_params = vector_length(state.p.get());
    HarmonicsContext context{targets, makemagnet_halbach_builder, &geometry, makemagnet_halbach_tangents_builder};
    FL2Problem problem{};
    problem.model = Magnet_harmonics_FL2;
    if (settings.jacobian == DesignJacobian::exact) problem.fresp = Magnet_harmonics_FL2_jacobian;
    problem.n_params = n_params;
    problem.n_residuals = 2 * static_cast<int>(targets.count) * settings.harmonic_orders;
    problem.context = &context;
    // With the exact Jacobian a batch holds only the step search's damping
    // values (some 21 rows of about 15 us each): starting and joining a
    // thread for it costs more CPU than it saves time, so unless a thread
    // count is given its rows run on the calling thread.
    problem.settings.nthreads =
        settings.threads == 0 && settings.jacobian == DesignJacobian::exact ? 1u : settings.threads;
    problem.settings.cancel = settings.cancel;
    // The exact Jacobian's iterations are cheap enough that the SVD of every
    // step search was a quarter of them: its steps come from a
    // bidiagonalisation instead (the same steps up to rounding).  The
    // finite-difference default keeps the SVD and its specified designs.
    problem.settings.bidiagonal_steps = settings.jacobian == DesignJacobian::exact ? 1 : 0;
    // The exact Jacobian costs about ten model evaluations, so a batch of
    // the 21 damping values would be two thirds of every iteration.  Its
    // step search walks the list from the value the last step took instead:
    // four to six evaluations, and on the golden designs the same steps,
    // since the residual norm is one valley over the list there.
    problem.settings.walk_damping = settings.jacobian == DesignJacobian::exact ? 1 : 0;

    HarmonicError error{0.0, 0.0};
    for (int iteration = 1;; ++iteration) {
        const int64_t evaluations_before = problem.evaluations;
        const OwnedVector kept(vector_copy(state.p.get()));
        double chosen_damping = -1.0;
        OwnedVector next =
            FL2Problem_damped_iteration(&problem, state.p.get(), state.centre, &state.generator, &chosen_damping);
        for (int i = 0; i < n_params; ++i) state.p[i] = next[i];
        next.reset();
        state.centre *= std::sqrt(chosen_damping / state.centre);

        double step_sq = 0.0;
        for (int i = 0; i < n_params; ++i) step_sq += (kept[i] - state.p[i]) * (kept[i] - state.p[i]);
        const bool zero_step = std::sqrt(step_sq) == 0.0;

        const OwnedMagnet magnet = build_magnet(state.p.get(), geometry);
        // The step search has evaluated the model at the point it took: its
        // residuals are the error's differences, without new harmonics.
        const double* known = FL2Problem_taken_residuals(problem, state.p.get());
        error = known ? harmonic_error_of_residuals(known, requests, settings.harmonic_orders)
                      : harmonic_error(*magnet, targets, requests, work_normal, work_skew);
        const double area = Magnet_area(*magnet);
        summary.history.push_back(DesignIteration{iteration, error.largest, error.requested, area, chosen_damping,
                                                  problem.evaluations - evaluations_before, pass});
        sink_info(settings.sink, kSource,
                  string_printf("Iteration %d, error=%lg T, area=%lg cm^2", iteration, error.largest, area * 10000.0));

        if (error.largest <= floor.largest && error.requested <= floor.requested) {
            summary.stop_reason = DesignStopReason::tolerance_met;
            break;
        }
        if (zero_step) {
            summary.stop_reason = DesignStopReason::zero_step;
            break;
        }
        if (iteration >= (pass == 1 ? settings.iterations : std::min(settings.iterations, kLaterPassIterations))) {
            summary.stop_reason = std::isfinite(error.largest) && std::isfinite(error.requested)
                                      ? DesignStopReason::iteration_limit
                                      : DesignStopReason::non_finite_error;
            break;
        }
    }
    state.evaluations += problem.evaluations;
    return error;
}

// Copies of the goal circles with `orders` coefficients each (the wanted
// ones, then zeros): the targets the passes at mu_r != 1 correct.
GoalFields padded_circles(const GoalFields& circles, int orders) {
    GoalFields padded;
    dynarray_init(&padded, sizeof(MultipoleGoal));
    for (uint32_t c = 0; c < circles.count; ++c) {
        MultipoleGoal copy = dynarray_at<MultipoleGoal>(circles, c);
        const Vector normal = copy.normal;
        const Vector skew = copy.skew;
        copy.normal = vector_new(static_cast<uint32_t>(orders));
        copy.skew = vector_new(static_cast<uint32_t>(orders));
        for (int k = 0; k < orders && k < vector_length(normal); ++k) {
            copy.normal[k] = normal[k];
            copy.skew[k] = skew[k];
        }
        dynarray_append(&padded, &copy);
    }
    return padded;
}

// Sets every target to the request corrected for what the permeability
// changes in the current magnet's harmonics on that circle, the model being
// the mu_r = 1 field of the same blocks (B_k) and the field that of the
// permeable blocks (B_k^mu):
//   wanted component:  c_k = wanted_k B_k / B_k^mu,
//   any other:         c_k = (B_k - B_k^mu) / r^k.
// The permeable blocks scale a wanted harmonic by a factor that hardly
// depends on the geometry (2 / (1 + mu_r) for a uniformly magnetised rod), so
// the ratio meets it in one or two passes even at mu_r = 2, where an
// additive shift would close only two thirds of the gap per pass.  The other
// orders are near zero and take the shift.  The correction is taken afresh
// each pass rather than added up, so that a component the ring cannot reach
// (the unwanted high orders' floor) does not pull its target further away
// pass after pass.  An order whose r^k is below the number range, or whose
// ratio is not a number, keeps its target.
void correct_targets(const Magnet& model_magnet, const Magnet& field_magnet, const GoalFields& requests,
                     GoalFields* targets, Vector normal, Vector skew) {
    const int orders = vector_length(normal);
    const OwnedVector field_normal(vector_alloc(static_cast<uint32_t>(orders)));
    const OwnedVector field_skew(vector_alloc(static_cast<uint32_t>(orders)));
    // One component: the wanted coefficient, the model's and the field's
    // harmonic (T at r), r^k; returns the new target, or `kept` when it is
    // not a number.
    const auto corrected = [](double wanted, double model, double field, double rk, double kept) {
        const double target = wanted != 0.0 ? wanted * (model / field) : (model - field) / rk;
        return std::isfinite(target) ? target : kept;
    };
    for (uint32_t c = 0; c < targets->count; ++c) {
        MultipoleGoal& target = dynarray_at<MultipoleGoal>(*targets, c);
        const MultipoleGoal& request = dynarray_at<MultipoleGoal>(requests, c);
        Magnet_harmonics(model_magnet, target.gfc, target.gfr, normal, skew);
        Magnet_harmonics(field_magnet, target.gfc, target.gfr, field_normal.get(), field_skew.get());
        const int wanted = vector_length(request.normal);
        double rk = 1.0;
        for (int k = 0; k < orders && k < vector_length(target.normal); ++k) {
            target.normal[k] = corrected(k < wanted ? request.normal[k] : 0.0, normal[k], field_normal[k], rk,
                                         target.normal[k]);
            target.skew[k] =
                corrected(k < wanted ? request.skew[k] : 0.0, skew[k], field_skew[k], rk, target.skew[k]);
            rk *= target.gfr;
        }
    }
}

// Bad material settings: a permeability that is not a positive number, no
// pass, no cell, or a coercivity that is negative.
void check_material(const DesignSettings& settings) {
    if (!(settings.mur > 0) || !std::isfinite(settings.mur))
        throw_error(kSource, string_printf("mur=%g out of range: the relative permeability must be a number above 0 "
                                           "(about 1.05 for NdFeB)",
                                           settings.mur));
    if (settings.permeable_passes < 1 || settings.permeable_cells_per_side < 1)
        throw_error(kSource, string_printf("permeable passes %d and cells per side %d: both must be at least 1",
                                           settings.permeable_passes, settings.permeable_cells_per_side));
    if (!(settings.hcj >= 0) || !std::isfinite(settings.hcj))
        throw_error(kSource, string_printf("hcj=%g out of range: the intrinsic coercivity is a number above 0, in "
                                           "kA/m (e.g. hcj=1000)",
                                           settings.hcj));
}

// The working points of the final magnet's blocks into the summary, and a
// warning for every block below the coercivity.
void check_working_points(const Magnet& magnet, const PermeableResult& solution, const DesignSettings& settings,
                          DesignSummary& summary) {
    summary.working_points = Magnet_working_points(magnet, solution);
    summary.hcj = settings.hcj;
    summary.below_coercivity = blocks_below_coercivity(summary.working_points, settings.hcj);
    for (const int block : summary.below_coercivity)
        sink_warning(settings.sink, kSource,
                     demagnetisation_warning(block, summary.working_points[block].lowest_h, settings.hcj));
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
                                 Magnet* final_magnet, Vector normal_harmonics, Vector skew_harmonics,
                                 PermeableResult* final_field) {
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
    check_material(settings);
    sink_info(settings.sink, kSource, opening_message(goal, spec));

    DesignSummary summary;
    summary.mur = settings.mur;
    const double bmax = largest_wanted_field(goal, spec.R);
    summary.stop_tolerance = 1e-5 * bmax;
    summary.converged_tolerance = 0.001 * bmax;
    summary.stop_requested_tolerance = kStopRelative;
    summary.converged_requested_tolerance = kConvergedRelative;
    summary.material_fraction = material_limit_fraction(goal, spec.R, spec.Br);

    const int n_params = makemagnet_halbach_nparams(spec, geometry.yoval);
    LoopState state{OwnedVector(vector_alloc(static_cast<uint32_t>(n_params))), Random15{settings.random_state}};
    for (int i = 0; i < n_params; ++i) state.p[i] = 0.005 * std::sin(100.0 * std::cos(static_cast<double>(i)));

    const int orders = settings.harmonic_orders;
    if (orders < 1) throw_error(kSource, string_printf("harmonic_orders=%d: at least one order is needed", orders));
    if ((normal_harmonics == nullptr) != (skew_harmonics == nullptr) ||
        (normal_harmonics && (vector_length(normal_harmonics) != orders || vector_length(skew_harmonics) != orders)))
        throw_error(kSource, string_printf("halbach_design: the harmonics vectors must both hold %d orders", orders));
    // Work space of the error measure and of the final harmonics.
    const OwnedVector work_normal(vector_alloc(static_cast<uint32_t>(orders)));
    const OwnedVector work_skew(vector_alloc(static_cast<uint32_t>(orders)));

    OwnedGoalFields circles(design_goal_circles(goal, geometry));
    {
        const OwnedMagnet initial = build_magnet(state.p.get(), geometry);
        check_ring_blocks(*initial, geometry, "initial");
    }

    HarmonicError error{0.0, 0.0};
    PermeableResult solution;  // the field of the final magnet's blocks at mu_r
    if (settings.iterations < 1) {
        // No iteration runs: the converged flag still reflects the magnet
        // that is handed back.
        const OwnedMagnet magnet = build_magnet(state.p.get(), geometry);
        solution = design_field_solution(*magnet, settings);
        error = harmonic_error(*solution.magnet, *circles, *circles, work_normal.get(), work_skew.get());
        summary.stop_reason = DesignStopReason::iteration_limit;
    } else if (settings.mur == 1.0) {
        error = least_squares_pass(*circles, *circles, settings, 1, {summary.stop_tolerance, kStopRelative}, state, summary,
                                   work_normal.get(), work_skew.get());
    } else {
        // Outer passes: the loop meets the targets with the mu_r = 1 model,
        // the field of the permeable blocks is solved, and the targets become
        // the request corrected by what the permeability changes in that
        // magnet (correct_targets: a ratio for the wanted components, a
        // shift for the others).  At its fixed point the model meets the
        // targets and so the permeable field meets the request; the
        // correction depends on the geometry only weakly, so two or three
        // passes reach the stopping tolerance.
        //
        // The ring has more parameters than the harmonics pin down, and
        // where it cannot cancel every unwanted harmonic (a floor of about
        // 1e-4 of the field for the default ring) the loop wanders along
        // directions that hardly change the mu_r = 1 harmonics but do change
        // the permeable shift.  From the second pass on the loop therefore
        // stops as soon as it meets the new targets as well as the first
        // pass met its own (the requested components within the stopping
        // tolerance, or twice the first pass's error where that pass ended
        // above it; the rest within the stopping tolerance of the first
        // pass's floor): the geometry moves only as far as the new targets
        // need.
        OwnedGoalFields targets(padded_circles(*circles, orders));
        DesignStopReason first_pass_stop = DesignStopReason::iteration_limit;
        HarmonicError floor{summary.stop_tolerance, kStopRelative};
        for (int pass = 1;; ++pass) {
            const HarmonicError model = least_squares_pass(*targets, *circles, settings, pass, floor, state, summary,
                                                           work_normal.get(), work_skew.get());
            if (pass == 1) {
                first_pass_stop = summary.stop_reason;
                floor = {std::fmax(summary.stop_tolerance, model.largest + summary.stop_tolerance),
                         std::fmax(kStopRelative, 2 * model.requested)};
            }
            const OwnedMagnet magnet = build_magnet(state.p.get(), geometry);
            solution = design_field_solution(*magnet, settings);
            if (solution.stop != PermeableStop::converged)
                throw_error(kSource, string_printf("The field of the blocks at mur=%g: %s", settings.mur,
                                                   solution.message.c_str()));
            error = harmonic_error(*solution.magnet, *circles, *circles, work_normal.get(), work_skew.get());
            const int iterations = static_cast<int>(std::count_if(
                summary.history.begin(), summary.history.end(), [&](const DesignIteration& step) { return step.pass == pass; }));
            summary.passes.push_back(
                PermeablePass{pass, iterations, model.largest, model.requested, error.largest, error.requested, solution.iterations});
            sink_info(settings.sink, kSource,
                      string_printf("Pass %d at mur=%g: error of the permeable field=%lg T", pass, settings.mur,
                                    error.largest));
            if (error.largest <= summary.stop_tolerance && error.requested <= kStopRelative) {
                summary.stop_reason = DesignStopReason::tolerance_met;
                break;
            }
            // The field meets the requested components within 1e-4 and misses
            // the rest by no more than the loop misses its targets (plus the
            // stopping tolerance): a further pass cannot gain more than that,
            // since each pass moves the ring a little along directions the
            // mu_r = 1 harmonics do not see but the permeable correction
            // does (a few 1e-5 of the wanted field for the default ring).
            // What ended the first pass (most often the iteration limit, at
            // the floor of the unwanted harmonics) is then why the design
            // ended.
            if (error.requested <= std::fmax(kPermeableRelative, floor.requested) && error.largest <= floor.largest) {
                summary.stop_reason = first_pass_stop;
                break;
            }
            if (pass >= settings.permeable_passes) {
                summary.stop_reason = DesignStopReason::pass_limit;
                break;
            }
            correct_targets(*magnet, *solution.magnet, *circles, targets.get(), work_normal.get(), work_skew.get());
        }
    }

    OwnedMagnet magnet = build_magnet(state.p.get(), geometry);
    check_ring_blocks(*magnet, geometry, "final");
    if (settings.mur == 1.0) solution = design_field_solution(*magnet, settings);
    if (design_reports_working_points(settings)) check_working_points(*magnet, solution, settings, summary);
    if (base) {
        const ResultMaterial material = design_result_material(settings, solution, summary);
        write_result_files(*magnet, circles.get(), base, spec.R, settings.magnet_length,
                           settings.drawing_title.empty() ? nullptr : settings.drawing_title.c_str(), settings.pdf,
                           material);
    }
    if (normal_harmonics) Magnet_harmonics(*solution.magnet, goal.gfc, goal.gfr, normal_harmonics, skew_harmonics);
    if (final_magnet) *final_magnet = magnet.release();
    if (final_field) *final_field = std::move(solution);

    summary.final_error = error.largest;
    summary.final_requested_error = error.requested;
    summary.converged = error.largest <= summary.converged_tolerance && error.requested <= kConvergedRelative;
    summary.model_evaluations = state.evaluations;
    summary.message = string_printf("%s after %d iterations: error %g T, converged below %g T: %s",
                                    design_stop_reason_name(summary.stop_reason),
                                    static_cast<int>(summary.history.size()), error.largest,
                                    summary.converged_tolerance,
                                    summary.converged ? "yes" : "no");
    if (settings.mur != 1.0)
        summary.message += string_printf(" (field at mur=%g, %d passes)", settings.mur,
                                         static_cast<int>(summary.passes.size()));
    summary.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

int halbach_design(const MultipoleGoal& goal, const DesignSettings& settings, const char* base, Magnet* final_magnet,
                   Vector normal_harmonics, Vector skew_harmonics) {
    return halbach_design_run(goal, settings, base, final_magnet, normal_harmonics, skew_harmonics).converged ? 1 : 0;
}
