// Cost of the field kernel and of the harmonic analysis on the final magnet
// of the default design (R=0.03 quad=30: the 16-wedge quadrupole ring),
// designed once in process at start-up.
//
//   BM_Magnet_field             Magnet_field at a point inside the aperture
//   BM_Magnet_field_reference   the straightforward edge-by-edge kernel, same point
//   BM_Magnet_field_variant/*   the fast kernel in each vector variant the processor runs
//   BM_field_floor              only the transcendental calls of the straightforward
//                               kernel (two log and two atan per edge), same data
//   BM_Magnet_harmonics         Magnet_harmonics on the goal circle (edge sums)
//   BM_Magnet_harmonics_sampled           the 360-point sampling, fast kernel
//   BM_Magnet_harmonics_sampled_reference the sampling with the straightforward kernel
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "magnet/field.h"
#include "magnet/field_kernel.h"
#include "magnet/harmonics.h"

namespace {

constexpr Point kPoint{0.012, 0.005};  // inside the aperture (R = 0.03), within the goal circle
constexpr double kGoalRadius = 0.02;
constexpr int kOrders = 20;

const Magnet& default_magnet() {
    static const OwnedMagnet magnet = [] {
        const CommandLine request = parse_switches({"R=0.03", "quad=30"});
        return design_silently(request);
    }();
    return *magnet;
}

BField reference_field(const Magnet& magnet, Point p) {
    BField b{0.0, 0.0};
    const PolyBlock* polys = dynarray_items<PolyBlock>(magnet.polys);
    for (uint32_t i = magnet.polys.count; i-- > 0;) {
        const BField f = PolyBlock_field_reference(polys[i], p);
        b.bx += f.bx;
        b.by += f.by;
    }
    return b;
}

void BM_Magnet_field(benchmark::State& state) {
    const Magnet& magnet = default_magnet();
    Point p = kPoint;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        const BField b = Magnet_field(magnet, p);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_Magnet_field);

void BM_Magnet_field_reference(benchmark::State& state) {
    const Magnet& magnet = default_magnet();
    Point p = kPoint;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        const BField b = reference_field(magnet, p);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_Magnet_field_reference);

void BM_Magnet_field_variant(benchmark::State& state, FieldKernelIsa isa) {
    const Magnet& magnet = default_magnet();
    const PolyBlock* blocks = dynarray_items<PolyBlock>(magnet.polys);
    Point p = kPoint;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        const BField b = PolyBlocks_field_isa(isa, blocks, magnet.polys.count, p);
        benchmark::DoNotOptimize(b);
    }
}

// The arguments of the straightforward kernel's transcendental calls for
// every edge of the magnet at the point: ln(u^2 + w^2), ln((u - L)^2 + w^2),
// atan((u - L)/w), atan(u/w).
struct FloorArguments {
    std::vector<double> log_a, log_b, atan_a, atan_b;
};

FloorArguments floor_arguments(const Magnet& magnet, Point p) {
    FloorArguments args;
    const PolyBlock* polys = dynarray_items<PolyBlock>(magnet.polys);
    for (uint32_t i = magnet.polys.count; i-- > 0;) {
        const Point* v = PolyBlock_points(polys[i]);
        const uint32_t n = polys[i].vertices.count;
        for (uint32_t k = n; k-- > 0;) {
            const Point& a = v[k];
            const Point& c = v[k + 1 == n ? 0 : k + 1];
            const double dx = c.x - a.x;
            const double dy = c.y - a.y;
            const double L = std::sqrt(dx * dx + dy * dy);
            if (L == 0.0) continue;
            const double tx = dx / L;
            const double ty = dy / L;
            const double u = (p.x - a.x) * tx + (p.y - a.y) * ty;
            const double w = -(p.x - a.x) * ty + (p.y - a.y) * tx;
            args.log_a.push_back(u * u + w * w);
            args.log_b.push_back((u - L) * (u - L) + w * w);
            args.atan_a.push_back((u - L) / w);
            args.atan_b.push_back(u / w);
        }
    }
    return args;
}

// Exactly the transcendental calls of the straightforward kernel, nothing
// else but the sum that keeps their results alive; the arguments are
// re-read from memory on every pass (ClobberMemory), so the calls cannot be
// hoisted out of the loop.
void BM_field_floor(benchmark::State& state) {
    FloorArguments args = floor_arguments(default_magnet(), kPoint);
    const std::size_t edges = args.log_a.size();
    double* la = args.log_a.data();
    double* lb = args.log_b.data();
    double* ta = args.atan_a.data();
    double* tb = args.atan_b.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(la);
        benchmark::DoNotOptimize(lb);
        benchmark::DoNotOptimize(ta);
        benchmark::DoNotOptimize(tb);
        benchmark::ClobberMemory();
        double sum = 0.0;
        for (std::size_t e = 0; e < edges; ++e)
            sum += std::log(la[e]) + std::log(lb[e]) + std::atan(ta[e]) + std::atan(tb[e]);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_field_floor);

void BM_Magnet_harmonics(benchmark::State& state) {
    const Magnet& magnet = default_magnet();
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    for (auto _ : state) {
        Magnet_harmonics(magnet, {0.0, 0.0}, kGoalRadius, normal.get(), skew.get());
        benchmark::DoNotOptimize(normal.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Magnet_harmonics);

void BM_Magnet_harmonics_sampled(benchmark::State& state) {
    const Magnet& magnet = default_magnet();
    OwnedVector normal(vector_new(kOrders));
    OwnedVector skew(vector_new(kOrders));
    for (auto _ : state) {
        Magnet_harmonics_sampled(magnet, {0.0, 0.0}, kGoalRadius, normal.get(), skew.get());
        benchmark::DoNotOptimize(normal.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Magnet_harmonics_sampled);

// The sampling of Magnet_harmonics_sampled with the straightforward kernel
// in place of Magnet_field: the analysis as it was before the edge sums.
void sampled_with_reference(const Magnet& magnet, Point centre, double r, double* normal, double* skew) {
    constexpr double kPi = 3.141592653589793;
    for (int k = 0; k < kOrders; ++k) normal[k] = skew[k] = 0.0;
    for (int degree = 91; degree <= 450; ++degree) {
        const double phi = degree * kPi / 180.0;
        const double cos_phi = std::cos(phi);
        const double sin_phi = std::sin(phi);
        const BField b = reference_field(magnet, {centre.x + r * cos_phi, centre.y + r * sin_phi});
        double c = 1.0;
        double s = 0.0;
        for (int k = 0; k < kOrders; ++k) {
            normal[k] += b.by * c + b.bx * s;
            skew[k] += b.bx * c - b.by * s;
            const double c_next = c * cos_phi - s * sin_phi;
            s = s * cos_phi + c * sin_phi;
            c = c_next;
        }
    }
    for (int k = 0; k < kOrders; ++k) {
        normal[k] *= 1.0 / 360.0;
        skew[k] *= 1.0 / 360.0;
    }
}

void BM_Magnet_harmonics_sampled_reference(benchmark::State& state) {
    const Magnet& magnet = default_magnet();
    double normal[kOrders];
    double skew[kOrders];
    for (auto _ : state) {
        sampled_with_reference(magnet, {0.0, 0.0}, kGoalRadius, normal, skew);
        benchmark::DoNotOptimize(normal);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Magnet_harmonics_sampled_reference);

}  // namespace

int main(int argc, char** argv) {
    for (FieldKernelIsa isa : {FieldKernelIsa::scalar, FieldKernelIsa::avx2, FieldKernelIsa::avx512})
        if (field_kernel_isa_available(isa))
            benchmark::RegisterBenchmark((std::string("BM_Magnet_field_variant/") + field_kernel_isa_name(isa)).c_str(),
                                         BM_Magnet_field_variant, isa);
    return run_benchmarks(argc, argv,
                          {{"Magnet_field / floor", "BM_Magnet_field", "BM_field_floor", false, "<= 0.4"},
                           {"straightforward kernel / floor", "BM_Magnet_field_reference", "BM_field_floor", false,
                            "(for scale)"},
                           {"sampling (straightforward) / Magnet_harmonics", "BM_Magnet_harmonics_sampled_reference",
                            "BM_Magnet_harmonics", false, ">= 100"},
                           {"sampling (fast kernel) / Magnet_harmonics", "BM_Magnet_harmonics_sampled",
                            "BM_Magnet_harmonics", false, "(for scale)"}});
}
