#include "analysis/log_histogram.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace {

// Bin 0 holds [0, 2^low), bin kLogHistogramBins - 1 holds [2^high, inf] and
// NaN; bin 1 + i holds the doubles whose exponent and leading mantissa bits
// read i above those of 2^low.
constexpr uint64_t kLowBits = static_cast<uint64_t>(1023 + kLogHistogramLowExponent) << 52;
constexpr uint64_t kHighBits = static_cast<uint64_t>(1023 + kLogHistogramHighExponent) << 52;
constexpr int kShift = 52 - kLogHistogramBitsPerOctave;

// The bit patterns of non-negative doubles (NaN above infinity) are ordered
// as their values.
int bin_of(double magnitude) {
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    if (bits < kLowBits) return 0;
    if (bits >= kHighBits) return kLogHistogramBins - 1;
    return 1 + static_cast<int>((bits - kLowBits) >> kShift);
}

// Lower edge of bin 1 + i.
double bin_low(int i) {
    const uint64_t bits = kLowBits + (static_cast<uint64_t>(i) << kShift);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

LogHistograms::LogHistograms(int count)
    : count_(count), counts_(static_cast<std::size_t>(count) * kLogHistogramBins, 0), largest_(count, 0.0) {}

void LogHistograms::add(int h, double value) {
    assert(h >= 0 && h < count_);
    const double magnitude = std::fabs(value);
    ++counts_[static_cast<std::size_t>(h) * kLogHistogramBins + bin_of(magnitude)];
    if (!(magnitude <= largest_[h])) largest_[h] = magnitude;  // NaN sticks
}

void LogHistograms::merge(const LogHistograms& other) {
    assert(other.count_ == count_);
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    for (int h = 0; h < count_; ++h)
        if (!(other.largest_[h] <= largest_[h])) largest_[h] = other.largest_[h];
}

uint64_t LogHistograms::total(int h) const {
    const uint64_t* c = &counts_[static_cast<std::size_t>(h) * kLogHistogramBins];
    uint64_t sum = 0;
    for (int b = 0; b < kLogHistogramBins; ++b) sum += c[b];
    return sum;
}

double LogHistograms::quantile(int h, double q) const {
    assert(h >= 0 && h < count_ && q > 0.0 && q <= 1.0);
    const uint64_t n = total(h);
    if (n == 0) return 0.0;
    // The rank of the quantile among the sorted values, 1-based.
    const double rank = std::ceil(q * static_cast<double>(n));
    const uint64_t* c = &counts_[static_cast<std::size_t>(h) * kLogHistogramBins];
    double below = 0.0;
    for (int b = 0; b < kLogHistogramBins; ++b) {
        if (c[b] == 0 || below + static_cast<double>(c[b]) < rank) {
            below += static_cast<double>(c[b]);
            continue;
        }
        if (b == kLogHistogramBins - 1) return largest_[h];
        const double lo = b == 0 ? 0.0 : bin_low(b - 1);
        const double hi = b == 0 ? bin_low(0) : bin_low(b);
        const double top = hi < largest_[h] ? hi : largest_[h];
        return lo + (top - lo) * (rank - below) / static_cast<double>(c[b]);
    }
    return largest_[h];
}
