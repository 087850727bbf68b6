// The cancel flag of the long analyses: set while a study runs on two
// threads, the study ends with Interrupted (its workers joined);
// set before a coil turn or a shim solve, they throw Interrupted before any
// result; a flag that stays clear changes no bit of the result.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/coil.h"
#include "analysis/shim.h"
#include "analysis/tolerance.h"
#include "core/cancel.h"
#include "support/magnet_fixtures.h"

namespace {

ToleranceOptions long_study() {
    return ToleranceOptions{.trials = 10'000'000, .dbr = 0.01, .dangle = 1.0, .dpos = 1e-5, .gfr = 0.008,
                            .threads = 2};
}

TEST(Cancel, AStudyStopsSoonAfterItsFlagIsSet) {
    const OwnedMagnet magnet = ideal_halbach_quadrupole(0.010, 0.030);
    CancelFlag cancel{false};
    ToleranceOptions options = long_study();
    options.cancel = &cancel;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    // 1e7 trials run for minutes: a study that ignored its flag would end without throwing.
    EXPECT_THROW(tolerance_study(*magnet, options), Interrupted);
    setter.join();
}

TEST(Cancel, ASetFlagStopsTheCoilAndTheShimBeforeAnyResult) {
    const OwnedMagnet magnet = ideal_halbach_quadrupole(0.010, 0.030);
    CancelFlag cancel{true};
    EXPECT_THROW(Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.008, .points = 360, .cancel = &cancel}), Interrupted);
    EXPECT_THROW(Magnet_shim(*magnet, ShimOptions{.sites = 16, .rs = 0.009, .rmax = 0.0005, .rod = 0.0005,
                                                  .gfr = 0.008, .cancel = &cancel}),
                 Interrupted);
}

TEST(Cancel, AClearFlagChangesNoResult) {
    const OwnedMagnet magnet = ideal_halbach_quadrupole(0.010, 0.030);
    CancelFlag cancel{false};
    ToleranceOptions plain = long_study();
    plain.trials = 2000;
    ToleranceOptions watched = plain;
    watched.cancel = &cancel;
    const ToleranceResult a = tolerance_study(*magnet, plain);
    const ToleranceResult b = tolerance_study(*magnet, watched);
    for (std::size_t k = 0; k < a.orders.size(); ++k) {
        EXPECT_EQ(a.orders[k].rms_normal, b.orders[k].rms_normal) << k;
        EXPECT_EQ(a.orders[k].p95_skew, b.orders[k].p95_skew) << k;
    }
    const CoilFlux f = Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.008, .points = 90});
    const CoilFlux g = Coil_simulate(*magnet, {.r1 = 0.0, .r2 = 0.008, .points = 90, .cancel = &cancel});
    EXPECT_EQ(f.flux, g.flux);
}

}  // namespace
