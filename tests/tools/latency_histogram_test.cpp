/*
 * Compares the histogram with results worked out directly from the same times, which are generated
 * from fixed seeds so that a failure repeats. The tests cover the error of percentiles, the memory
 * used as more times arrive, and merging. The error and memory limits are taken from the
 * histogram's own constants.
 */
#include "latency_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace transportctl {
namespace {

// Times spread evenly over the powers of ten from 1 ns to 100 s, from a fixed seed.
std::vector<uint64_t> spreadTimes(size_t count, uint32_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(0, 11);
    std::vector<uint64_t> times(count);
    // The cast drops the fraction, so the smallest times repeat often as 1, 2 or 3 ns.
    for (uint64_t& ns : times) ns = uint64_t(std::pow(10.0, exponent(random)));
    return times;
}

// The nearest-rank percentile of `sorted`, as the histogram defines it.
uint64_t exactPercentile(const std::vector<uint64_t>& sorted, double percent) {
    // With 20,000 times, p50 gives rank 10,000, which is index 9,999. For p0 the rank would be 0,
    // and the lower limit of 1 makes it the smallest time instead of an index below the start.
    const double rank = std::max(1.0, std::ceil(percent * double(sorted.size()) / 100.0));
    return sorted[size_t(rank) - 1];
}

TEST(LatencyHistogram, PercentilesAreExactToTheBucketPrecision) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<uint64_t> times = spreadTimes(20'000, seed);
        // Built before the sort, so the histogram gets the times in random order.
        const LatencyHistogram histogram = LatencyHistogram::of(times);
        std::sort(times.begin(), times.end());
        EXPECT_EQ(histogram.count(), times.size());
        EXPECT_EQ(histogram.min(), times.front());
        EXPECT_EQ(histogram.max(), times.back());
        for (double percent : {0.0, 1.0, 10.0, 25.0, 50.0, 90.0, 99.0, 99.9, 100.0}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", p" + std::to_string(percent));
            const uint64_t exact = exactPercentile(times, percent);
            const uint64_t reported = histogram.percentile(percent);
            // The reported value may only err downwards, and by no more than one part in
            // kSubBuckets. With 8192 of them, an exact 81,920,000 ns may be reported at most
            // 10,000 ns low.
            EXPECT_LE(reported, exact);
            EXPECT_LE(double(exact - reported),
                      double(exact) / double(LatencyHistogram::kSubBuckets));
            // Below this limit no rounding is allowed at all.
            if (exact < (uint64_t(1) << LatencyHistogram::kExactBits)) {
                EXPECT_EQ(reported, exact);
            }
        }
    }
}

TEST(LatencyHistogram, StaysBoundedHoweverManyTimesItHolds) {
    LatencyHistogram histogram;
    const std::vector<uint64_t> times = spreadTimes(100'000, 7);
    for (uint64_t ns : times) histogram.record(ns);
    // The ten rounds below repeat times already seen, so they may raise counts but must not add
    // counters.
    const size_t bytes = histogram.counterBytes();
    for (int round = 0; round < 10; ++round) {
        for (uint64_t ns : times) histogram.record(ns);
    }
    EXPECT_EQ(histogram.count(), 11 * times.size());
    EXPECT_EQ(histogram.counterBytes(), bytes);
    // The whole range of 64-bit times fits in 52 blocks of 8192 counters.
    histogram.record(UINT64_MAX);
    // With the largest time already in, zero stretches the range to its other end, the worst case
    // for memory.
    histogram.record(0);
    EXPECT_LE(histogram.counterBytes(), 52 * LatencyHistogram::kSubBuckets * sizeof(uint64_t));
    EXPECT_EQ(histogram.max(), UINT64_MAX);
    EXPECT_EQ(histogram.min(), 0u);
}

TEST(LatencyHistogram, MergingGivesTheHistogramOfAllTheTimes) {
    // Different sizes and seeds give the two parts different buckets, so merging has to combine
    // unlike sets.
    const std::vector<uint64_t> first = spreadTimes(5'000, 11), second = spreadTimes(3'000, 12);
    std::vector<uint64_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    LatencyHistogram merged = LatencyHistogram::of(first);
    merged.merge(LatencyHistogram::of(second));
    const LatencyHistogram whole = LatencyHistogram::of(all);
    EXPECT_EQ(merged.count(), whole.count());
    EXPECT_EQ(merged.min(), whole.min());
    EXPECT_EQ(merged.max(), whole.max());
    // Means are floating point and may differ in the last bits with the order of adding, so this
    // allows a tiny difference.
    EXPECT_DOUBLE_EQ(merged.meanNs(), whole.meanNs());
    const std::vector<LatencyHistogram::Bucket> a = merged.buckets(), b = whole.buckets();
    // Stops on unequal sizes, because the loop indexes both lists by the length of one.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].ns, b[i].ns);
        EXPECT_EQ(a[i].count, b[i].count);
    }
    // An empty histogram has no rank to look up and must answer 0.
    EXPECT_EQ(LatencyHistogram().percentile(50), 0u);
    EXPECT_TRUE(LatencyHistogram().buckets().empty());
}

}  // namespace
}  // namespace transportctl
