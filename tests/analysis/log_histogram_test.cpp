// Quantiles from the log-binned histogram: within a bin's width of the exact
// order statistic inside the range, the largest value above it, below-range
// values kept below the range, and merged halves equal to the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/log_histogram.h"
namespace {

// The exact q-quantile: the ceil(q n)-th smallest value.
double order_statistic(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::ceil(q * values.size())) - 1];
}

TEST(LogHistogram, QuantilesMatchTheOrderStatistics) {
    std::vector<double> values;
    for (int i = 1; i <= 5000; ++i) values.push_back(0.37 * std::pow(1.002, i) * (i % 2 ? 1 : -1));  // signs dropped
    LogHistograms whole(2);
    LogHistograms first(2), second(2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        whole.add(1, values[i]);
        (i % 3 ? first : second).add(1, values[i]);
    }
    first.merge(second);
    std::vector<double> magnitudes;
    for (double v : values) magnitudes.push_back(std::fabs(v));
    for (double q : {0.05, 0.5, 0.95, 0.999}) {
        const double exact = order_statistic(magnitudes, q);
        EXPECT_NEAR(whole.quantile(1, q), exact, 0.0079 * exact) << "q " << q;
        EXPECT_EQ(first.quantile(1, q), whole.quantile(1, q)) << "merged halves, q " << q;
    }
    EXPECT_EQ(whole.total(1), 5000u);
    EXPECT_EQ(whole.total(0), 0u);
    EXPECT_EQ(whole.quantile(0, 0.95), 0.0) << "empty";
}

TEST(LogHistogram, ValuesOutsideTheRange) {
    const double low = std::ldexp(1.0, kLogHistogramLowExponent);
    LogHistograms h(1);
    for (int i = 0; i < 90; ++i) h.add(0, 1e-9 * i);  // below the range, 0 included
    for (int i = 0; i < 9; ++i) h.add(0, 1.0);
    h.add(0, 5e7);  // above the range
    EXPECT_LE(h.quantile(0, 0.5), low);
    EXPECT_GE(h.quantile(0, 0.5), 0.0);
    EXPECT_NEAR(h.quantile(0, 0.95), 1.0, 0.0079);
    EXPECT_EQ(h.quantile(0, 1.0), 5e7);
    h.add(0, NAN);
    EXPECT_TRUE(std::isnan(h.quantile(0, 1.0))) << "a NaN is above the range and is the largest";
}

}  // namespace
