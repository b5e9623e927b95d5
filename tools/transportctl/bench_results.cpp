/*
 * Turns a finished benchmark run into text, as a table or as one JSON object, and builds the
 * one-line progress message. Both reports start from the same BenchResult: summarise reduces its
 * histogram to microseconds, errorTotal adds up the failures, and throughput divides the answered
 * calls by the elapsed time, so the two differ in rounding and layout but not in their source. An
 * empty histogram travels as a missing optional and comes out as "-" in the table and as null in
 * JSON. countError changes the list it is given; no function here keeps state between calls.
 */
#include "bench_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>

#include "printed.h"

namespace transportctl {
namespace {

// Only a count of 1 takes the singular, so 0 gives "0 calls".
std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string describeRun(const BenchOptions& run) {
    // A positive `seconds` means the run is bounded by time, and the call count is then left out
    // of the text. Otherwise the count is the bound and is shown.
    std::string text =
            run.seconds > 0 ? printed("%g s", run.seconds) : plural(run.calls, "call", "calls");
    text += ", " + plural(run.threads, "thread", "threads") + " on one proxy";
    text += ", data1 " + std::to_string(run.size) + " B";
    text += run.withCallback ? ", with a callback" : ", no callback";
    text += ", after " + plural(run.warmup, "warmup call", "warmup calls");
    return text;
}

namespace {

// Right-aligned columns: a header line and a line of values. Each column is as wide as
// its title and two spaces, so that the header stays the same from run to run; a value
// wider than its title takes the spaces before it, down to one, and only one wider
// still pushes the columns after it.
std::string columns(const std::vector<std::pair<std::string, std::string>>& cells) {
    std::string header, values;
    for (const auto& [title, value] : cells) {
        // "errors" gives a width of 8, so the value "12" gets six spaces before it. A value of 8
        // characters still gets one space, takes 9 places and shifts the rest of its line by one.
        const size_t width = title.size() + 2;
        header += std::string(width - title.size(), ' ') + title;
        // The sizes are compared before they are subtracted because both are unsigned: for a value
        // longer than `width` the difference would wrap round to an enormous number of spaces.
        values += std::string(value.size() < width ? width - value.size() : 1, ' ') + value;
    }
    return header + "\n" + values + "\n";
}

std::string microseconds(std::optional<double> value) {
    return value ? printed("%.1f", *value) : "-";
}

// `format` is applied to a single double, so it must hold exactly one floating-point conversion,
// such as "%.3f". A missing value becomes the bare JSON literal, without quotes.
std::string jsonNumber(std::optional<double> value, const char* format) {
    return value ? printed(format, *value) : "null";
}

}  // namespace

std::optional<LatencySummary> summarise(const LatencyHistogram& latencies) {
    // Without an answered call there is no latency to report, and callers must be able to tell
    // that from a measured 0.
    if (latencies.count() == 0) return std::nullopt;
    // The histogram holds nanoseconds. Converting to double before dividing keeps the fraction:
    // 1500 ns becomes 1.5, where integer division would give 1.
    auto us = [](uint64_t ns) { return double(ns) / 1000.0; };
    // The values are matched to the fields of LatencySummary by position. All six are doubles, so
    // the compiler would not notice two that were swapped; keep this order in step with the
    // struct.
    return LatencySummary{us(latencies.min()),           us(latencies.percentile(50)),
                          us(latencies.percentile(90)),  us(latencies.percentile(99)),
                          us(latencies.max()),           latencies.meanNs() / 1000.0};
}

void countError(std::vector<ErrorCount>* errors, const ErrorStatus& status, uint64_t count) {
    // A list searched from the front keeps the statuses in the order they first appeared, which
    // the reports then follow. Each status has one entry as long as additions come through here.
    auto same = std::find_if(errors->begin(), errors->end(),
                             [&](const ErrorCount& e) { return e.status == status; });
    if (same == errors->end()) {
        errors->push_back({status, count});
    } else {
        same->count += count;
    }
}

uint64_t errorTotal(const BenchResult& result) {
    uint64_t total = 0;
    for (const ErrorCount& error : result.errors) total += error.count;
    return total;
}

double throughput(const BenchResult& result) {
    // Dividing by a zero time would give infinity or NaN, neither of which JSON can express as a
    // number.
    if (result.elapsedSeconds <= 0) return 0;
    // Failed calls do not count: 900 answered and 100 failed in 2 s give 450 calls per second, not
    // 500.
    return double(result.latencies.count()) / result.elapsedSeconds;
}

std::string formatTable(const BenchResult& result) {
    const std::optional<LatencySummary> latency = summarise(result.latencies);
    // Picks one figure by pointer to member, so that the case of no summary is handled here once
    // instead of in each column.
    auto field = [&](double LatencySummary::*member) {
        return latency ? std::optional<double>((*latency).*member) : std::nullopt;
    };
    std::string text = "bench " + result.run.name + ": " + describeRun(result.run) + "\n";
    // The calls column includes the failed calls, while calls/s and the latency columns rest on
    // the answered ones. Dividing calls by the measured time therefore need not give calls/s.
    text += columns({
            {"calls", std::to_string(result.calls)},
            {"errors", std::to_string(errorTotal(result))},
            {"calls/s", printed("%.0f", throughput(result))},
            {"min us", microseconds(field(&LatencySummary::min))},
            {"median us", microseconds(field(&LatencySummary::median))},
            {"p90 us", microseconds(field(&LatencySummary::p90))},
            {"p99 us", microseconds(field(&LatencySummary::p99))},
            {"max us", microseconds(field(&LatencySummary::max))},
            {"bytes/call", std::to_string(result.run.size)},
    });
    // One line for each status; the counts add up to the errors column, since errorTotal sums this
    // same list.
    for (const ErrorCount& error : result.errors) {
        text += "  failed with " + describeErrorStatus(error.status) + ": " +
                plural(error.count, "call", "calls") + "\n";
    }
    // Printed even when the count is 0, so that callbacks that never arrived can be seen. Without
    // a callback the line would say nothing and is left out.
    if (result.run.withCallback) {
        text += "  onValues received: " + std::to_string(result.callbacks) + "\n";
    }
    if (result.endedEarly) text += "  ended early: the service died\n";
    if (result.interrupted) text += "  stopped by SIGINT: the figures are of the calls made\n";
    text += printed("  %.3f s measured; latency counts the calls answered ok\n",
                    result.elapsedSeconds);
    return text;
}

std::string formatJson(const BenchResult& result) {
    const BenchOptions& run = result.run;
    const std::optional<LatencySummary> latency = summarise(result.latencies);
    auto us = [&](double LatencySummary::*member) {
        // Three decimals of a microsecond keep whole nanoseconds: 1234 ns is written as 1.234.
        return jsonNumber(latency ? std::optional<double>((*latency).*member) : std::nullopt,
                          "%.3f");
    };
    std::string errors;
    for (const ErrorCount& error : result.errors) {
        // The separator goes before each entry but the first, so an empty list ends up as []. The
        // std::string is needed because the conditional yields a plain character pointer, and two
        // of those cannot be added.
        errors += std::string(errors.empty() ? "" : ", ") +
                  "{\"status\": " + jsonString(describeErrorStatus(error.status)) +
                  ", \"exception\": " + std::to_string(error.status.exception) +
                  ", \"code\": " + std::to_string(error.status.code) +
                  ", \"count\": " + std::to_string(error.count) + "}";
    }
    // Every pair but the last ends in a comma. A key added after callbacks_received must also give
    // that line its comma, or the result is no longer valid JSON.
    std::string text = "{\n";
    text += "  \"service\": " + jsonString(run.name) + ",\n";
    text += "  \"threads\": " + std::to_string(run.threads) + ",\n";
    text += "  \"data1_bytes\": " + std::to_string(run.size) + ",\n";
    text += std::string("  \"callback\": ") + (run.withCallback ? "true" : "false") + ",\n";
    text += "  \"warmup_calls\": " + std::to_string(run.warmup) + ",\n";
    // null marks a run that was bounded by its number of calls.
    text += "  \"seconds_asked\": " +
            jsonNumber(run.seconds > 0 ? std::optional(run.seconds) : std::nullopt, "%g") + ",\n";
    text += "  \"calls\": " + std::to_string(result.calls) + ",\n";
    text += "  \"ok\": " + std::to_string(result.latencies.count()) + ",\n";
    text += "  \"errors\": " + std::to_string(errorTotal(result)) + ",\n";
    text += "  \"errors_by_status\": [" + errors + "],\n";
    text += "  \"first_error\": " +
            (result.firstError.empty() ? std::string("null") : jsonString(result.firstError)) +
            ",\n";
    text += std::string("  \"ended_early\": ") + (result.endedEarly ? "true" : "false") + ",\n";
    text += std::string("  \"interrupted\": ") + (result.interrupted ? "true" : "false") + ",\n";
    text += "  \"elapsed_seconds\": " + printed("%.6f", result.elapsedSeconds) + ",\n";
    text += "  \"calls_per_second\": " + printed("%.1f", throughput(result)) + ",\n";
    text += "  \"latency_us\": {\"min\": " + us(&LatencySummary::min) +
            ", \"median\": " + us(&LatencySummary::median) +
            ", \"p90\": " + us(&LatencySummary::p90) + ", \"p99\": " + us(&LatencySummary::p99) +
            ", \"max\": " + us(&LatencySummary::max) + ", \"mean\": " + us(&LatencySummary::mean) +
            "},\n";
    // How far below the exact value a percentile may be, as a fraction of it.
    text += "  \"percentile_precision\": " +
            printed("%.9f", 1.0 / double(LatencyHistogram::kSubBuckets)) + ",\n";
    text += "  \"bytes_per_call\": " + std::to_string(run.size) + ",\n";
    text += "  \"callbacks_received\": " + std::to_string(result.callbacks) + "\n";
    text += "}\n";
    return text;
}

std::string formatProgress(const BenchOptions& run, uint64_t done, uint64_t errors,
                           double elapsedSeconds) {
    // The first message may come before measurable time has passed; the rate is then shown as 0.
    const double rate = elapsedSeconds > 0 ? double(done) / elapsedSeconds : 0;
    std::string text = "bench: " + std::to_string(done);
    // The target stands beside the figure that bounds the run: "4200/10000 calls" for a counted
    // run, "3.2/10 s" for a timed one.
    if (run.seconds <= 0) text += "/" + std::to_string(run.calls);
    text += " calls, " + plural(errors, "error", "errors") + printed(", %.0f calls/s, ", rate);
    text += run.seconds > 0 ? printed("%.1f/%g s", elapsedSeconds, run.seconds)
                            : printed("%.1f s", elapsedSeconds);
    return text;
}

}  // namespace transportctl
