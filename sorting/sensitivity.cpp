#include "sorting/sensitivity.h"

#include "core/containers.h"
#include "magnet/harmonics.h"
#include "magnet/permeable.h"

namespace {

constexpr const char* kSource = "sort";

// Sets every polygon's remanence to 0 but component `c` (0 x, 1 y) of block `p` to 1; p < 0 leaves all at 0.
void set_unit_remanence(Magnet& magnet, int p, int c) {
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) {
        PolyBlock& block = Magnet_poly(magnet, i);
        block.Bx = static_cast<int>(i) == p && c == 0 ? 1.0 : 0.0;
        block.By = static_cast<int>(i) == p && c == 1 ? 1.0 : 0.0;
    }
}

}  // namespace

std::vector<double> magnet_field_harmonics(const Magnet& magnet, const HarmonicsCircle& circle, double mur,
                                           const CancelFlag* cancel) {
    throw_if_cancelled(cancel, kSource);
    OwnedVector normal(vector_new(static_cast<uint32_t>(circle.orders)));
    OwnedVector skew(vector_new(static_cast<uint32_t>(circle.orders)));
    if (mur == 1.0) {
        Magnet_harmonics(magnet, circle.centre, circle.r, normal.get(), skew.get());
    } else {
        const PermeableResult solved = Magnet_permeable(magnet, PermeableOptions{.mur = mur, .cancel = cancel});
        Magnet_harmonics(*solved.magnet, circle.centre, circle.r, normal.get(), skew.get());
    }
    std::vector<double> h(2 * static_cast<std::size_t>(circle.orders));
    for (int k = 0; k < circle.orders; ++k) {
        h[k] = normal[k];
        h[circle.orders + k] = skew[k];
    }
    return h;
}

// The harmonics (normal then skew, T) of a solved equivalent magnet.
std::vector<double> solution_harmonics(const PermeableResult& solved, const HarmonicsCircle& circle) {
    OwnedVector normal(vector_new(static_cast<uint32_t>(circle.orders)));
    OwnedVector skew(vector_new(static_cast<uint32_t>(circle.orders)));
    Magnet_harmonics(*solved.magnet, circle.centre, circle.r, normal.get(), skew.get());
    std::vector<double> h(2 * static_cast<std::size_t>(circle.orders));
    for (int k = 0; k < circle.orders; ++k) {
        h[k] = normal[k];
        h[circle.orders + k] = skew[k];
    }
    return h;
}

Sensitivities magnet_sensitivities(const Magnet& magnet, const HarmonicsCircle& circle, double mur,
                                   const CancelFlag* cancel) {
    OwnedMagnet work(Magnet_copy(magnet));
    Sensitivities s;
    s.orders = circle.orders;
    set_unit_remanence(*work.get(), -1, 0);
    const int n = static_cast<int>(Magnet_poly_count(magnet));
    s.x.resize(n);
    s.y.resize(n);
    if (mur == 1.0) {
        s.offset = magnet_field_harmonics(*work, circle, mur, cancel);
        for (int p = 0; p < n; ++p)
            for (int c = 0; c < 2; ++c) {
                set_unit_remanence(*work.get(), p, c);
                std::vector<double> column = magnet_field_harmonics(*work, circle, mur, cancel);
                for (std::size_t k = 0; k < column.size(); ++k) column[k] -= s.offset[k];
                (c == 0 ? s.x : s.y)[p] = std::move(column);
            }
        return s;
    }
    // At mu_r the columns are the permeable responses to a unit remanence of
    // one block: one matrix, 2 N right-hand sides (the blocks of the
    // response are numbered polygons first, as here).  The responses leave
    // the other elements out, so h_0 (the magnet with its polygons'
    // remanence 0) is one whole solve, and plainly 0 without other elements.
    const bool others = magnet.rects.count + magnet.ironwires.count + magnet.copperwires.count +
                            magnet.copperblocks.count > 0 ||
                        magnet.ironplates != 0.0;
    s.offset = others ? magnet_field_harmonics(*work, circle, mur, cancel)
                      : std::vector<double>(2 * static_cast<std::size_t>(circle.orders), 0.0);
    if (n == 0) return s;
    throw_if_cancelled(cancel, kSource);
    const std::vector<PermeableResult> responses =
        Magnet_permeable_unit_responses(*work, PermeableOptions{.mur = mur, .cancel = cancel});
    for (int p = 0; p < n; ++p) {
        s.x[p] = solution_harmonics(responses[2 * static_cast<std::size_t>(p)], circle);
        s.y[p] = solution_harmonics(responses[2 * static_cast<std::size_t>(p) + 1], circle);
    }
    return s;
}

std::vector<double> predicted_harmonics(const Sensitivities& s, const std::vector<double>& rx,
                                        const std::vector<double>& ry) {
    std::vector<double> h = s.offset;
    for (std::size_t p = 0; p < s.x.size(); ++p)
        for (std::size_t k = 0; k < h.size(); ++k) h[k] += rx[p] * s.x[p][k] + ry[p] * s.y[p][k];
    return h;
}
