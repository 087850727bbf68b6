// Monte Carlo tolerance study of a magnet of polygon (and rectangular)
// blocks: how much the field harmonics on a circle spread when every block's
// remanence, easy axis, position and orientation carry random errors, and a
// first-order estimate of the same spread from the harmonics' derivatives.
//
// Every error is an independent normal draw per block with the given rms
// sigma, truncated at 3 sigma (the variance of that distribution is
// 0.9733 sigma^2).  Harmonics follow magnet/harmonics.h: order k = 0 is the
// dipole, B_k + i A_k on the circle of radius gfr.  Values "in units" are
// 1e4 times a harmonic over the magnitude |B_n + i A_n| of the nominal
// reference harmonic: for a normal magnet with B_n > 0 the units of the
// harmonics tables, and as well defined for a skew or rotated one.
//
// The study is reproducible: the draws of a trial depend on the seed and the
// trial's number only, and the statistics are gathered per chunk of trials
// and combined in chunk order, so any thread count gives bit-identical
// results.  Memory does not grow with the trial count: moments are running
// sums, and the 95th percentiles come from a fixed-size log-binned histogram
// (analysis/log_histogram.h: 128 bins per octave, bin width <= 0.78 % of the
// value, 2^-20 to 2^20 units).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/iron_mode.h"
#include "core/cancel.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"
#include "magnet/material.h"

// The error sources, in the order of the per-source arrays below.
enum class ToleranceSource { remanence, easy_axis, position, rotation };
inline constexpr int kToleranceSources = 4;

struct ToleranceOptions {
    int64_t trials = 1000;  // Monte Carlo trials
    double dbr = 0.0;       // rms relative remanence error per block (0.01 = 1 %)
    double dangle = 0.0;    // rms easy-axis (remanence direction) error per block, degrees
    double dpos = 0.0;      // rms displacement per block, m, in x and in y each
    double drot = 0.0;      // rms rotation per block about its area centroid, degrees
    uint64_t seed = 1;      // the same seed gives the same draws
    double gfr = 0.0;       // radius of the circle of the harmonics, m; must be set
    double cx = 0.0;        // centre of that circle, m
    double cy = 0.0;
    int orders = 20;           // harmonics k = 0 .. orders - 1 (at most 100)
    int reference_order = -1;  // k of the reference harmonic; -1: the largest nominal |B_k + i A_k|
    int threads = 0;           // worker threads; 0: one per processor
    // Iron wires: file refuses them; dipole or induced magnetises them anew
    // in every trial, in the field of the blocks as the trial placed them.
    IronMode iron = IronMode::file;
    double bsat = 2.1;  // T: saturation mu0 M of the iron wires
    // The blocks' material: at mur other than 1 the nominal harmonics and the
    // spreads are those of the permeable blocks (iron wires are then refused).
    Material material{};
    // When given and set, every worker stops at its next trial and the study
    // throws Interrupted.
    const CancelFlag* cancel = nullptr;
    // The first `samples` trials (at most kToleranceMostSamples and at most
    // `trials`) keep their harmonics in ToleranceResult::samples, so that
    // the as-built magnets of tolerance_trial_magnet can be checked against
    // what the study computed for them.
    int samples = 0;
};

// Most trials whose harmonics a study keeps (and the command line writes as
// as-built block tables).
inline constexpr int kToleranceMostSamples = 100;

// The harmonics of one trial as the study computed them, T, orders k = 0 ..
// orders - 1 (nominal plus the trial's change).
struct ToleranceSample {
    int64_t trial;  // trial number, from 0: the draws are those of (seed, trial)
    std::vector<double> normal;  // B_k
    std::vector<double> skew;    // A_k
};

// One harmonic order k; every value in units.  "Change" is a trial's
// harmonic minus the nominal one.
struct ToleranceOrder {
    double nominal_normal;  // nominal B_k
    double nominal_skew;    // nominal A_k
    double mean_normal;     // mean of B_k over the trials
    double mean_skew;
    double rms_normal;  // rms of the change of B_k
    double rms_skew;
    double rms_magnitude;        // rms of |change of B_k + i A_k|
    double rms_magnitude_error;  // standard error of rms_magnitude, from the fourth moment
    double p95_normal;           // 95th percentile of |change of B_k|
    double p95_skew;
    double p95_magnitude;
    // First-order estimate of rms_normal, rms_skew and rms_magnitude: all
    // sources together, and each source alone (index: ToleranceSource).
    double estimate_normal;
    double estimate_skew;
    double estimate_magnitude;
    std::array<double, kToleranceSources> estimate_normal_by_source;
    std::array<double, kToleranceSources> estimate_skew_by_source;
    std::array<double, kToleranceSources> estimate_magnitude_by_source;
};

struct ToleranceResult {
    ToleranceOptions options;            // as run: reference order and thread count resolved
    double reference_harmonic;           // nominal |B_n + i A_n| of the reference order, T (one unit is 1e-4 of it)
    std::vector<double> nominal_normal;  // nominal B_k, T
    std::vector<double> nominal_skew;    // nominal A_k, T
    std::vector<ToleranceOrder> orders;  // k = 0 .. options.orders - 1
    // Change of the reference harmonic along its nominal direction (for a
    // normal magnet: of B_n), % of nominal: mean and rms over the trials.
    double strength_mean_percent;
    double strength_spread_percent;
    int64_t trials_done;
    int blocks;        // blocks that carried errors
    double wall_time;  // s
    // Iron wires magnetised in every trial (iron other than file).
    int iron_wires;
    IronStop iron_stop;             // the nominal magnet's magnetisation
    std::string iron_message;       // why it ended
    int iron_iterations;            // its sweeps
    int iron_sweeps_max;            // most sweeps a trial took
    int64_t iron_not_converged;     // trials whose magnetisation did not converge
    std::vector<ToleranceSample> samples;  // trials 0 .. options.samples - 1
};

// Runs the study on the magnet's rectangular and polygon blocks.  Errors:
// a bad option, a magnet with wires (iron wires are studied with iron other
// than file), copper blocks or iron plates, no block, a block that comes
// (with the largest error) within the circle, an iron wire that reaches into
// it, or a zero nominal reference harmonic.  A nominal magnetisation that
// does not converge ends the study before the trials (trials_done 0); a
// trial's is counted in iron_not_converged.
//
// With iron wires the first-order estimate takes central differences of the
// whole evaluation (blocks moved, wires magnetised again) per block and
// source, in place of the closed-form derivatives.
//
// At material.mur other than 1 the nominal harmonics are those of the
// permeable solution (magnet/permeable.h).  The permeable field is linear in
// the remanences for a fixed geometry, so remanence and easy-axis errors go
// through each block's permeable response to a unit remanence (exact to the
// solver's tolerance); shifts and turns go through derivatives of the
// permeable harmonics by central differences of full solves (two per block
// and source), to first order in them.
ToleranceResult tolerance_study(const Magnet& magnet, const ToleranceOptions& options);

// The magnet of trial `trial` (from 0) of the study with these options: a
// copy of `magnet` whose blocks carry that trial's draws (the same ones the
// study takes, from options.seed and the trial number), every block placed
// g + d + R(theta) (V - g) about its area centroid g and its remanence
// (1 + eps) R(theta + delta) B.  Rectangular blocks become polygons, first,
// in their order, so a block keeps its number; wires, copper and plates are
// kept as they are.  Analysed at the study's material this magnet has the
// harmonics the study computed for the trial: exactly (to rounding) at
// mu_r = 1 and for remanence and easy-axis errors at any mu_r; at mu_r other
// than 1 the study takes shifts and turns to first order, and with iron
// wires magnetised anew the analysis starts from the wires' state in the
// table rather than the nominal magnetisation.
OwnedMagnet tolerance_trial_magnet(const Magnet& magnet, const ToleranceOptions& options, int64_t trial);
