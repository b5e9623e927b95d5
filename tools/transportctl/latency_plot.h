// The latency plot of `transportctl bench`: a histogram of round-trip times as an SVG
// document, with the median, p90 and p99 marked.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "latency_histogram.h"

namespace transportctl {

// Calls per bar over [low, high) microseconds, the last bar closed at `high`. A plain
// value.
struct Histogram {
    double low = 0;
    double high = 0;
    // The distance between axis ticks, a round number that divides high - low.
    double tick = 0;
    std::vector<uint64_t> counts;
    // Calls slower than `high`, left out so that a long tail does not squeeze the rest.
    uint64_t above = 0;
};

// `bars` bars from a round number at or below the fastest call to one at or above p99;
// each bucket of `latencies` counts in the bar of its time. `latencies` must not be
// empty; `bars` is at least 1.
Histogram makeHistogram(const LatencyHistogram& latencies, size_t bars);

// The plot of `latencies` as a standalone SVG document with `bars` bars, under `title`
// and a line `description` of the run, and a line of its figures; without any time it
// says so instead of plotting.
std::string latencyPlotSvg(const LatencyHistogram& latencies, std::string_view title,
                           std::string_view description, size_t bars = 40);

// `text` with the characters XML gives a meaning replaced by entities.
std::string xmlEscaped(std::string_view text);

}  // namespace transportctl
