// The magnet's material: what every field and working point computed from a
// block table takes, carried beside the Magnet from the design or switches.
#pragma once

#include "magnet/magnet.h"

// The reference temperature of the remanence and coercivity a block table
// and the switches br= and hcj= give, degrees Celsius.
inline constexpr double kReferenceTemperature = 20.0;
// Reversible temperature coefficients of sintered NdFeB, %/K, typical of the
// data sheets of its grades: the remanence falls by about 0.09 to 0.12 %/K,
// the intrinsic coercivity by about 0.5 to 0.65 %/K.  The defaults take the
// larger losses of each range.
inline constexpr double kAlphaBrNdFeB = -0.12;
inline constexpr double kBetaHcjNdFeB = -0.6;

struct Material {
    // Relative recoil permeability of the blocks: B = mu0 mur H + Br inside
    // them.  At 1 the blocks' field is that of their remanence alone; other
    // values solve the permeable field (magnet/permeable.h).
    double mur = 1.0;
    // Intrinsic coercivity at the reference temperature, kA/m: a working
    // point below -Hcj(T) demagnetises the block; 0: no check.
    double hcj = 0.0;
    // Working temperature, degrees Celsius, and the reversible temperature
    // coefficients of remanence and coercivity, %/K, about 20 degrees C.
    double temp = kReferenceTemperature;
    double alpha_br = kAlphaBrNdFeB;
    double beta_hcj = kBetaHcjNdFeB;
};

/// The linear reversible model about the reference temperature:
///   Br(T)  = Br  (1 + alpha_br/100 (T - 20))
///   Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20))
/// Br(T)/Br, the factor of every block's remanence (exactly 1 at 20 degrees C).
double Material_br_scale(const Material& material);
/// Hcj(T)/Hcj.
double Material_hcj_scale(const Material& material);
// The coercivity at the working temperature, kA/m (0: no check).
double Material_hcj_at_temp(const Material& material);
// Throws WedgeoptError(source) unless Br(T)/Br lies above 0 and, with a
// coercivity to check (hcj > 0), Hcj(T)/Hcj too: the linear model holds only
// there (e.g. temp=400 with beta_hcj=-0.6 leaves no coercivity).
void Material_check_temperature(const Material& material, const char* source);

// A copy of `magnet` whose polygon and rectangular blocks carry `factor`
// times their remanence (iron and copper as they are): the magnet of a block
// table at the working temperature when factor = Material_br_scale.
OwnedMagnet Magnet_remanence_scaled(const Magnet& magnet, double factor);
