/*
 * Times in nanoseconds go through LatencyHistogram::of into either makeHistogram, whose axis and
 * bins are compared number by number, or latencyPlotSvg, whose SVG is first parsed by xmlElements
 * and then searched as plain text. The input must already be sorted, while the expected axis
 * values and labels are in microseconds, a factor of 1000 smaller. Both paths are tried with a far
 * outlier and with a single call, since those strain the choice of the axis.
 */
#include "latency_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "xml_check.h"

namespace transportctl {
namespace {

using transportctl_test::xmlElements;

// The search resumes one character after each hit, not after its end, so overlapping hits count
// too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(MakeHistogram, SpansRoundNumbersFromTheFastestCallToP99) {
    // The times are in nanoseconds but low, high and tick are in microseconds. The counts have one
    // entry per bar, and above holds the calls that lie past high.
    struct Case {
        const char* label;
        std::vector<uint64_t> sortedNs;
        size_t bars;
        double low, high, tick;
        std::vector<uint64_t> counts;
        uint64_t above;
    };
    // Gives 1, 2, ... 99 µs and then one call of 10 ms in place of 100 µs. Ten bins over 0 to 100
    // are 10 µs wide: the first holds 1 to 9, so 9 calls, each later one holds 10, and the slow
    // call is left for above.
    std::vector<uint64_t> tail(100);
    std::iota(tail.begin(), tail.end(), uint64_t(1));
    for (uint64_t& ns : tail) ns *= 1000;
    tail.back() = 10'000'000;
    // In "spread" five bars over 10 to 20 are 2 µs wide: 10, 12 and 15 land in bins 0, 1 and 2.
    // The time of 20 equals high and must land in the last bin, not past it. Two equal times have
    // no spread, yet the axis still gets a width of one tick, 5 to 6.
    const Case cases[] = {
            {"spread", {10'000, 12'000, 15'000, 20'000}, 5, 10, 20, 2, {1, 1, 1, 0, 1}, 0},
            {"all the same", {5'000, 5'000}, 3, 5, 6, 1, {2, 0, 0}, 0},
            {"one bar", {1'500, 2'500, 3'100}, 1, 1.5, 3.5, 0.5, {3}, 0},
            {"a long tail beyond p99",
             tail,
             10,
             0,
             100,
             20,
             {9, 10, 10, 10, 10, 10, 10, 10, 10, 10},
             1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Histogram histogram = makeHistogram(LatencyHistogram::of(c.sortedNs), c.bars);
        EXPECT_DOUBLE_EQ(histogram.low, c.low);
        EXPECT_DOUBLE_EQ(histogram.high, c.high);
        EXPECT_DOUBLE_EQ(histogram.tick, c.tick);
        EXPECT_EQ(histogram.counts, c.counts);
        EXPECT_EQ(histogram.above, c.above);
    }
}

// Regression: one call's time, held in an x87 register beside its copy in memory, gave a
// spread a hair above 0, a tick too small to ever reach the end of the axis, and a plot
// that grew until memory ran out.
TEST(MakeHistogram, OneTimeSpansOneTick) {
    // One time is a whole number of microseconds (7) and two lie between whole ones (20409.6 and
    // 1234.567), so the start of the axis is tried both on a tick and off it.
    for (uint64_t ns : {20'409'600u, 7'000u, 1'234'567u}) {
        SCOPED_TRACE(ns);
        const Histogram histogram = makeHistogram(LatencyHistogram::of(std::vector{ns}), 40);
        EXPECT_DOUBLE_EQ(histogram.tick, 1);
        EXPECT_DOUBLE_EQ(histogram.high - histogram.low, 1);
    }
}

TEST(LatencyPlotSvg, IsWellFormedWithOneBarPerBinAndTheMarks) {
    std::vector<uint64_t> times(1000);
    // The remainder keeps the times from 20 to just under 37 µs, spread unevenly but the same on
    // each run. It also leaves them out of order, so they are sorted before use.
    for (size_t i = 0; i < times.size(); ++i) times[i] = 20'000 + (i * i) % 17'000;
    std::sort(times.begin(), times.end());
    std::vector<uint64_t> withOutlier = times;
    // Ten seconds is the largest value, so replacing the last element keeps the order. As one call
    // in 1000 it lies beyond p99, so the axis still ends at 40 µs and the call is named in the
    // caption as 10000000.0 µs.
    withOutlier.back() = 10'000'000'000;
    struct Case {
        std::vector<uint64_t> sortedNs;
        size_t bars;
        size_t expectedBars;
        std::vector<std::string> parts;
    };
    // A bar is expected for each bin even when it is empty: a single call with 10 bars still draws
    // 10. With no times at all there is no axis to draw, so a sentence takes the place of bars,
    // marks and labels.
    const Case cases[] = {
            {times, 40, 40, {"median", "p90", "p99", "1000 calls answered ok"}},
            {times, 1, 1, {"median"}},
            {{7'000}, 10, 10, {"1 call answered ok; median 7.0"}},
            {withOutlier, 5, 5, {"; 1 above 40 \u00b5s not drawn", "max 10000000.0"}},
            {{}, 40, 0, {"no call was answered ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sortedNs.size()) + " times, " + std::to_string(c.bars) +
                     " bars");
        const std::string svg =
                latencyPlotSvg(LatencyHistogram::of(c.sortedNs), "to a<b & c", "1 thread", c.bars);
        std::string error;
        auto elements = xmlElements(svg, &error);
        // Fatal, because the next check dereferences the optional. The SVG is printed so that the
        // parser's error can be located.
        ASSERT_TRUE(elements) << error << "\n" << svg;
        EXPECT_EQ(elements->front(), "svg");
        EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
        EXPECT_EQ(occurrences(svg, "<rect class=\"bar\""), c.expectedBars);
        EXPECT_EQ(occurrences(svg, "class=\"mark\""), c.expectedBars > 0 ? 3u : 0u);
        // The title passed in holds '<' and '&', which must come out escaped or the document would
        // not parse.
        EXPECT_NE(svg.find("to a&lt;b &amp; c"), std::string::npos);
        // The angle brackets make the label the whole text of an element. Without them "calls"
        // would also be found inside "1000 calls answered ok".
        for (std::string label : {"round-trip time (\u00b5s)", "calls"}) {
            EXPECT_EQ(c.expectedBars > 0, svg.find(">" + label + "<") != std::string::npos)
                    << label;
        }
        for (const std::string& part : c.parts) {
            EXPECT_NE(svg.find(part), std::string::npos) << part;
        }
    }
}

}  // namespace
}  // namespace transportctl
