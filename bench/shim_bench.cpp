// Cost of the iron-rod shim solve on the default design (R=0.03 quad=30: the
// 16-wedge quadrupole ring), designed once in process at start-up.  Sites: 32
// of 1 mm radius on a 25 mm circle, 5.625 degrees off the midplanes; harmonics
// to the 40-pole at 20 mm.
//
//   BM_Shim32_measured          the solve against the harmonics of the design
//                               as built (1 % remanence and 1 degree angle
//                               errors per block, fixed sequence), induced model
//   BM_Shim32_measured_dipole   the same with the dipole model
//   BM_Shim32_design            the design's own unwanted harmonics, no measurement
//   BM_Magnetise32              one magnetisation of the 32 rods half filled,
//                               induced model, from unmagnetised rods
//
// Target: a 32-site shim in under 0.5 s (BM_Shim32_measured, real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/shim.h"
#include "bench_support.h"
#include "magnet/harmonics.h"
#include "magnet/iron_magnetisation.h"

namespace {

constexpr double kGfr = 0.02;
constexpr int kOrders = 20;
constexpr double kPi = 3.141592653589793;

const Magnet& default_magnet() {
    static const OwnedMagnet magnet = [] {
        const CommandLine request = parse_switches({"R=0.03", "quad=30"});
        return design_silently(request);
    }();
    return *magnet;
}

// Harmonics of the default design with every block's remanence off by 1 %
// and its direction by 1 degree (standard deviations of a fixed Box-Muller
// sequence).
const std::vector<double>& built_harmonics() {
    static const std::vector<double> harmonics = [] {
        OwnedMagnet built(Magnet_copy(default_magnet()));
        uint64_t state = 20240611;
        const auto uniform = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
        };
        const auto normal = [&] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform()); };
        for (uint32_t i = 0; i < built->polys.count; ++i) {
            PolyBlock& b = Magnet_poly(*built, i);
            const double size = std::hypot(b.Bx, b.By) * (1.0 + 0.01 * normal());
            const double angle = std::atan2(b.By, b.Bx) + normal() * kPi / 180.0;
            b.Bx = size * std::cos(angle);
            b.By = size * std::sin(angle);
        }
        OwnedVector n(vector_new(kOrders)), s(vector_new(kOrders));
        Magnet_harmonics(*built, {0.0, 0.0}, kGfr, n.get(), s.get());
        std::vector<double> both(n.get(), n.get() + kOrders);
        both.insert(both.end(), s.get(), s.get() + kOrders);
        return both;
    }();
    return harmonics;
}

ShimOptions options(bool measured, IronModel model) {
    ShimOptions o{.sites = 32, .rs = 0.025, .phase_deg = 5.625, .rmax = 0.001, .gfr = kGfr, .orders = kOrders};
    o.model = model;
    if (measured) {
        const std::vector<double>& h = built_harmonics();
        o.measured_normal.assign(h.begin(), h.begin() + kOrders);
        o.measured_skew.assign(h.begin() + kOrders, h.end());
    }
    return o;
}

void run_shim(benchmark::State& state, bool measured, IronModel model) {
    const Magnet& magnet = default_magnet();
    const ShimOptions o = options(measured, model);
    for (auto _ : state) {
        const ShimResult result = Magnet_shim(magnet, o);
        benchmark::DoNotOptimize(result.largest_after);
    }
    const ShimResult result = Magnet_shim(magnet, o);
    state.counters["rounds"] = result.rounds;
    state.counters["largest_after_units"] = result.largest_after;
    state.counters["largest_before_units"] = result.largest_before;
}

void BM_Shim32_measured(benchmark::State& state) { run_shim(state, true, IronModel::induced); }
BENCHMARK(BM_Shim32_measured)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Shim32_measured_dipole(benchmark::State& state) { run_shim(state, true, IronModel::dipole); }
BENCHMARK(BM_Shim32_measured_dipole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Shim32_design(benchmark::State& state) { run_shim(state, false, IronModel::induced); }
BENCHMARK(BM_Shim32_design)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Magnetise32(benchmark::State& state) {
    OwnedMagnet magnet(Magnet_copy(default_magnet()));
    for (int i = 0; i < 32; ++i) {
        const double angle = (5.625 + 11.25 * i) * kPi / 180.0;
        dynarray_push(&magnet->ironwires, IronWire{0.025 * std::cos(angle), 0.025 * std::sin(angle), 0, 0, 0.001, 0.5});
    }
    const IronMagnetisationOptions o{.model = IronModel::induced, .induced_orders = 8};
    int sweeps = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < magnet->ironwires.count; ++i) {
            dynarray_at<IronWire>(magnet->ironwires, i).B_xhere = 0.0;
            dynarray_at<IronWire>(magnet->ironwires, i).B_yhere = 0.0;
        }
        const IronMagnetisationResult result = Magnet_magnetise_iron(magnet.get(), o);
        sweeps = result.iterations;
        benchmark::DoNotOptimize(sweeps);
    }
    state.counters["sweeps"] = sweeps;
}
BENCHMARK(BM_Magnetise32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks(
        argc, argv,
        {{"measured shim / one magnetisation", "BM_Shim32_measured", "BM_Magnetise32", true, "(for scale)"},
         {"induced / dipole model", "BM_Shim32_measured", "BM_Shim32_measured_dipole", true, "(for scale)"}});
}
