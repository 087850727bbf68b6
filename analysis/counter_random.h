// Reproducible random normals for parallel Monte Carlo work: every stream is
// fixed by a key (seed, trial, stream number) alone, so a trial draws the same
// numbers whichever thread runs it and in whatever order the trials run.
#pragma once

#include <cmath>
#include <cstdint>

// The SplitMix64 output function: a bijective 64-bit mixer whose outputs for
// consecutive inputs pass the usual statistical test batteries.
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// A SplitMix64 sequence started at a point fixed by the key, giving standard
// normal numbers truncated to |z| <= limit.  Distinct trials of one seed start
// at distinct points of the 2^64-long sequence (mix64 is a bijection); a trial
// uses a few hundred numbers, so their runs do not overlap in practice.
class CounterNormal {
public:
    CounterNormal(uint64_t seed, uint64_t trial, uint64_t stream, double limit)
        : state_(mix64(mix64(mix64(seed + 0x9e3779b97f4a7c15ULL) ^ trial) + stream)), limit_(limit) {}

    // Uniform on [0, 1) with 53 random bits.
    double uniform() {
        state_ += 0x9e3779b97f4a7c15ULL;
        return static_cast<double>(mix64(state_) >> 11) * 0x1.0p-53;
    }

    // Standard normal by Marsaglia's polar method, each value beyond the
    // limit discarded (rejection keeps the exact truncated distribution).
    double normal() {
        for (;;) {
            double z;
            if (has_spare_) {
                has_spare_ = false;
                z = spare_;
            } else {
                double u, v, s;
                do {
                    u = 2.0 * uniform() - 1.0;
                    v = 2.0 * uniform() - 1.0;
                    s = u * u + v * v;
                } while (!(s < 1.0) || s == 0.0);
                const double factor = std::sqrt(-2.0 * std::log(s) / s);
                spare_ = v * factor;
                has_spare_ = true;
                z = u * factor;
            }
            if (std::fabs(z) <= limit_) return z;
        }
    }

private:
    uint64_t state_;
    double limit_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};
