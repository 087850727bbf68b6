/*
 * Turns the material's linear temperature coefficients into factors on remanence and coercivity,
 * refuses temperatures where a factor is not positive, and builds a copy of a magnet whose block
 * remanences carry a factor.
 */
#include "magnet/material.h"

#include <cmath>

#include "core/error.h"
#include "core/text.h"

double Material_br_scale(const Material& material) {
    // With alpha_br = -0.12 and temp = 80 the factor is 1 - 0.0012 x 60 = 0.928.
    return 1.0 + material.alpha_br / 100.0 * (material.temp - kReferenceTemperature);
}

double Material_hcj_scale(const Material& material) {
    return 1.0 + material.beta_hcj / 100.0 * (material.temp - kReferenceTemperature);
}

double Material_hcj_at_temp(const Material& material) { return material.hcj * Material_hcj_scale(material); }

void Material_check_temperature(const Material& material, const char* source) {
    const double br = Material_br_scale(material);
    const double hcj = Material_hcj_scale(material);
    // Written as !(br > 0) so that a NaN factor is refused too.
    if (!(br > 0.0))
        throw_error(source, string_printf("temp=%g with alpha_br=%g leaves Br(T) = Br (1 + alpha_br/100 (T - 20)) = "
                                          "%g Br: the linear temperature model needs a factor above 0",
                                          material.temp, material.alpha_br, br));
    // The coercivity factor is checked only when a coercivity is set.
    if (material.hcj > 0.0 && !(hcj > 0.0))
        throw_error(source, string_printf("temp=%g with beta_hcj=%g leaves Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20)) "
                                          "= %g Hcj: the linear temperature model needs a factor above 0",
                                          material.temp, material.beta_hcj, hcj));
}

// Only polygon and rectangular blocks are scaled; wires, copper and plates are copied unchanged.
OwnedMagnet Magnet_remanence_scaled(const Magnet& magnet, double factor) {
    OwnedMagnet scaled(Magnet_copy(magnet));
    for (uint32_t i = 0; i < Magnet_poly_count(*scaled); ++i) {
        PolyBlock& block = Magnet_poly(*scaled, i);
        block.Bx *= factor;
        block.By *= factor;
    }
    RectBlock* rects = dynarray_items<RectBlock>(scaled->rects);
    for (uint32_t i = 0; i < scaled->rects.count; ++i) {
        rects[i].B_rx *= factor;
        rects[i].B_ry *= factor;
    }
    return scaled;
}
