// Limits of the aliased-order tails that the closed-form harmonics add to
// match the 360-point sampling; shared by the harmonics and their derivatives
// so that both sum the same terms.
#pragma once

namespace harmonics_series {

// Vertices with |r / (V - c)| above 0.88 (squared: 0.7744) have aliased
// orders of relative size |q|^360 > 1e-20; their tails are added.
inline constexpr double kTailRatioSq = 0.7744;
inline constexpr double kTailCutoff = 1e-20;
// |q| < 0.998 gives |q|^360 < 0.487, which falls below kTailCutoff within 64
// terms; the cap only guards against a ratio that rounding pushed higher.
inline constexpr int kMaxAliasTerms = 100;
// Orders of the sampling that fold onto one order: k, k + 360, k + 720, ...
inline constexpr int kSamplePoints = 360;

}  // namespace harmonics_series
