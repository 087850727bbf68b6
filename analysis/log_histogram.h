// Percentiles of non-negative values in fixed memory: a histogram whose bins
// are the binary floating-point representation cut after 7 mantissa bits,
// i.e. 128 bins per octave, each at most 0.78 % of its value wide, from 2^-20
// to 2^20 (about 1e-6 to 1e6), with one bin below that range and one above.
// Counts are integers, so histograms filled in any order or on any thread
// merge to the same result.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int kLogHistogramBitsPerOctave = 7;
inline constexpr int kLogHistogramLowExponent = -20;  // the range is [2^-20, 2^20)
inline constexpr int kLogHistogramHighExponent = 20;
inline constexpr int kLogHistogramBins =
    ((kLogHistogramHighExponent - kLogHistogramLowExponent) << kLogHistogramBitsPerOctave) + 2;

// `count` histograms side by side in one block of counts.
class LogHistograms {
public:
    explicit LogHistograms(int count);

    // Adds |value| to histogram h (a NaN counts as above the range).
    void add(int h, double value);
    // Adds every count of `other`, which holds as many histograms.
    void merge(const LogHistograms& other);
    // The q-quantile (0 < q <= 1) of histogram h: the smallest x with at
    // least q of the values <= x, interpolated linearly inside its bin; the
    // largest value seen when it falls above the range; 0 when empty.
    double quantile(int h, double q) const;
    uint64_t total(int h) const;

private:
    int count_;
    std::vector<uint64_t> counts_;  // count_ x kLogHistogramBins
    std::vector<double> largest_;   // per histogram
};
