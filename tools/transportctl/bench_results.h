// What `transportctl bench` measured, its statistics, and the table, JSON and progress
// line that show it.
//
// Plain values and pure functions; safe to use from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_options.h"
#include "json_text.h"
#include "latency_histogram.h"
#include "status_text.h"

namespace transportctl {

// How many calls failed with one status. A plain value.
struct ErrorCount {
    ErrorStatus status;
    uint64_t count = 0;
};

// Round-trip times of the calls answered OK, in microseconds. A plain value.
struct LatencySummary {
    double min = 0;
    double median = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

// One finished run. A plain value.
struct BenchResult {
    BenchOptions run;
    // Measured calls made, OK or not (warmup calls are not among them).
    uint64_t calls = 0;
    // In the order each status first appeared.
    std::vector<ErrorCount> errors;
    // The first failure in full, with the status's message; empty when none failed.
    std::string firstError;
    // The run ended before its calls or seconds were done because the service died.
    bool endedEarly = false;
    // SIGINT stopped the run before its calls or seconds were done.
    bool interrupted = false;
    double elapsedSeconds = 0;
    // The round trips of the calls answered OK.
    LatencyHistogram latencies;
    // onValues received by the end of the run, when a callback was given.
    uint64_t callbacks = 0;
};

// The summary of `latencies`; nothing when it is empty.
std::optional<LatencySummary> summarise(const LatencyHistogram& latencies);

// Counts one more failure with `status` in `*errors`.
void countError(std::vector<ErrorCount>* errors, const ErrorStatus& status, uint64_t count = 1);
uint64_t errorTotal(const BenchResult& result);
// Calls answered OK per second of the measured run; 0 when it took no time.
double throughput(const BenchResult& result);

// "10000 calls, 1 thread on one proxy, data1 64 B, no callback, after 100 warmup calls".
std::string describeRun(const BenchOptions& run);
// What was run, a header and a row of figures, the failures by status, as lines for
// standard output.
std::string formatTable(const BenchResult& result);
// The same figures as one JSON object, with a trailing newline.
std::string formatJson(const BenchResult& result);
// One line of progress without a line end: "bench: 4200/10000 calls, 0 errors, ...".
std::string formatProgress(const BenchOptions& run, uint64_t done, uint64_t errors,
                           double elapsedSeconds);

}  // namespace transportctl
