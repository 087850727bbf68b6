// Cost of reading a large block table and analysing it: 10,000 small
// polygon blocks in 100 rings of 100 round a 0.5 m aperture, the harmonics
// (20 orders) on the circle of 0.3 m.  The table is written once, at start-up,
// to a temporary file.
//
//   BM_read_and_analyse   BlockTable_read + Magnet_analyse: the target is under 1 s
//   BM_read               BlockTable_read alone
//   BM_analyse            Magnet_analyse alone, on the magnet read
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "analysis/analyse.h"
#include "core/constants.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"

namespace {

constexpr int kRings = 100;
constexpr int kBlocksPerRing = 100;
constexpr double kAperture = 0.5;     // inner radius of the first ring, m
constexpr double kRingDepth = 0.002;  // m
constexpr double kGap = 0.0002;       // between rings and between blocks, m
constexpr double kRadius = 0.3;       // reference radius, m

// Rings of quadrilaterals, clockwise, magnetised as a Halbach quadrupole:
// the remanence of the block at angle phi points at 3 phi.
OwnedMagnet ring_magnet() {
    OwnedMagnet magnet;
    for (int ring = 0; ring < kRings; ++ring) {
        const double inner = kAperture + ring * kRingDepth;
        const double outer = inner + kRingDepth - kGap;
        for (int b = 0; b < kBlocksPerRing; ++b) {
            const double width = 2.0 * kPi / kBlocksPerRing;
            const double a0 = b * width + kGap / inner;
            const double a1 = (b + 1) * width - kGap / inner;
            const double mid = 0.5 * (a0 + a1);
            PolyBlock block{};
            block.Bx = 1.2 * std::cos(3.0 * mid);
            block.By = 1.2 * std::sin(3.0 * mid);
            dynarray_init(&block.vertices, sizeof(Point));
            // Clockwise: inner edge from a1 to a0, then out, then back.
            for (const Point p : {Point{inner * std::cos(a1), inner * std::sin(a1)},
                                  Point{outer * std::cos(a1), outer * std::sin(a1)},
                                  Point{outer * std::cos(a0), outer * std::sin(a0)},
                                  Point{inner * std::cos(a0), inner * std::sin(a0)}})
                dynarray_push(&block.vertices, p);
            block.name = nullptr;
            dynarray_push(&magnet->polys, block);
        }
    }
    return magnet;
}

// The table's path; the file goes when the program ends.
class TableFile {
public:
    TableFile() {
        char pattern[] = "/tmp/wedgeopt-reader-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
        Magnet_save(*ring_magnet(), path_.c_str(), nullptr, 0.0);
    }
    ~TableFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

const TableFile& table_file() {
    static const TableFile file;
    return file;
}

constexpr AnalyseOptions kOptions{.gfr = kRadius, .orders = 20};

void BM_read_and_analyse(benchmark::State& state) {
    for (auto _ : state) {
        const BlockTable table = BlockTable_read(table_file().path());
        const AnalyseResult result = Magnet_analyse(*table.magnet, kOptions);
        benchmark::DoNotOptimize(result.harmonics.normal.data());
    }
}
BENCHMARK(BM_read_and_analyse)->Unit(benchmark::kMillisecond);

void BM_read(benchmark::State& state) {
    for (auto _ : state) {
        const BlockTable table = BlockTable_read(table_file().path());
        benchmark::DoNotOptimize(table.magnet->polys.items);
    }
}
BENCHMARK(BM_read)->Unit(benchmark::kMillisecond);

void BM_analyse(benchmark::State& state) {
    const BlockTable table = BlockTable_read(table_file().path());
    for (auto _ : state) {
        const AnalyseResult result = Magnet_analyse(*table.magnet, kOptions);
        benchmark::DoNotOptimize(result.harmonics.normal.data());
    }
    state.counters["exact"] = Magnet_analyse(*table.magnet, kOptions).exact;
}
BENCHMARK(BM_analyse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
