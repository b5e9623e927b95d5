/*
 * Checks the figures and texts made from a benchmark's raw results: percentiles, error counts, the
 * table, the JSON and the progress line. The table and JSON tests start from sampleResult and
 * alter copies of it, so a change to its numbers changes the texts they expect. Latencies go in as
 * nanoseconds and come out as microseconds. The JSON is parsed again rather than compared as text,
 * so its layout may change without breaking a test.
 */
#include "bench_results.h"

#include <gtest/gtest.h>

#include <numeric>

#include "json_reader.h"

namespace transportctl {
namespace {

using transportctl_test::JsonValue;
using transportctl_test::readJson;

// Gives 1 to n in order, so the value at rank k is k itself and an expected percentile reads as a
// rank.
std::vector<uint64_t> oneTo(uint64_t n) {
    std::vector<uint64_t> values(n);
    std::iota(values.begin(), values.end(), uint64_t(1));
    return values;
}

// The rank is the percentage of the count, rounded up and at least 1. Of ten values, 10 percent is
// rank 1, 11 percent is 1.1 and so rank 2, and 99 percent is 9.9 and so rank 10; 0 percent still
// gives the first value. For 5, 5, 5, 9, 90 percent is 3.6 and so rank 4, which is 9.
TEST(Percentile, IsTheSmallestValueThatEnoughValuesDoNotExceed) {
    struct Case {
        std::vector<uint64_t> sorted;
        double percent;
        uint64_t expected;
    };
    const Case cases[] = {
            {{7}, 0, 7},          {{7}, 50, 7},         {{7}, 100, 7},
            {oneTo(10), 0, 1},    {oneTo(10), 10, 1},   {oneTo(10), 11, 2},
            {oneTo(10), 50, 5},   {oneTo(10), 90, 9},   {oneTo(10), 99, 10},
            {oneTo(10), 100, 10}, {oneTo(100), 99, 99}, {oneTo(1000), 99, 990},
            {{1, 2}, 50, 1},      {{1, 2}, 51, 2},      {{5, 5, 5, 9}, 90, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("p" + std::to_string(c.percent) + " of " + std::to_string(c.sorted.size()) +
                     " values");
        EXPECT_EQ(LatencyHistogram::of(c.sorted).percentile(c.percent), c.expected);
    }
}

// Of five times the median is rank 3, 3000 ns or 3 us. p90 (4.5) and p99 (4.95) both round up to
// rank 5, so they equal the maximum of 90 us. The mean is 100,000 ns over 5, or 20 us. An empty
// histogram gives no summary at all rather than zeros.
TEST(Summarise, GivesMicrosecondsOfTheSortedTimesAndNothingWithoutTimes) {
    EXPECT_FALSE(summarise(LatencyHistogram()).has_value());
    const std::vector<uint64_t> ns = {1000, 2000, 3000, 4000, 90000};
    std::optional<LatencySummary> summary = summarise(LatencyHistogram::of(ns));
    ASSERT_TRUE(summary);
    EXPECT_DOUBLE_EQ(summary->min, 1);
    EXPECT_DOUBLE_EQ(summary->median, 3);
    EXPECT_DOUBLE_EQ(summary->p90, 90);
    EXPECT_DOUBLE_EQ(summary->p99, 90);
    EXPECT_DOUBLE_EQ(summary->max, 90);
    EXPECT_DOUBLE_EQ(summary->mean, 20);
}

// A repeated status adds to its entry and does not move it. `dead` fails once in the loop and then
// ten times in one call, 11 in all, and stays second because `seven` failed before it.
TEST(CountError, KeepsStatusesInTheOrderTheyFirstFailed) {
    const ErrorStatus dead{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT};
    const ErrorStatus seven{EX_SERVICE_SPECIFIC, 7};
    const ErrorStatus eight{EX_SERVICE_SPECIFIC, 8};
    std::vector<ErrorCount> errors;
    for (const ErrorStatus& status : {seven, dead, seven, eight, seven})
        countError(&errors, status);
    countError(&errors, dead, 10);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].status, seven);
    EXPECT_EQ(errors[0].count, 3u);
    EXPECT_EQ(errors[1].status, dead);
    EXPECT_EQ(errors[1].count, 11u);
    EXPECT_EQ(errors[2].status, eight);
    EXPECT_EQ(errors[2].count, 1u);
}

// 4 calls in 2 ms, one of them failed with dead object, 2 onValues.
BenchResult sampleResult() {
    BenchResult result;
    // The quotes make the JSON test depend on escaping, while the table shows the name as it is.
    result.run.name = "a/\"b\"";
    result.run.calls = 4;
    result.run.threads = 2;
    result.run.size = 64;
    result.run.withCallback = true;
    result.run.warmup = 1;
    result.calls = 4;
    result.errors = {{{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}, 1}};
    result.firstError = "dead object (-32)";
    // The rate counts the calls that were answered: 3 in 0.002 s are the 1500 calls/s expected
    // below, not 2000.
    result.elapsedSeconds = 0.002;
    // Three times for four calls, since the failed call adds none. The largest, 400,260 ns,
    // appears as 400.3 in the table but as 400.26 in the JSON.
    result.latencies = LatencyHistogram::of(std::vector<uint64_t>{10'000, 20'000, 400'260});
    result.callbacks = 2;
    return result;
}

TEST(FormatTable, ShowsTheRunItsFiguresAndItsFailures) {
    struct Case {
        const char* label;
        BenchResult result;
        std::vector<std::string> lines;
    };
    // A run in which all 4 calls failed: the rate is 0 and the time columns hold - instead of a
    // number.
    BenchResult none = sampleResult();
    none.latencies = LatencyHistogram();
    none.errors = {{{EX_SERVICE_SPECIFIC, 7}, 4}};
    none.run.withCallback = false;
    // With seconds set, the heading gives the time in place of the number of calls, although
    // run.calls is still 4.
    none.run.seconds = 2.5;
    none.endedEarly = true;
    const Case cases[] = {
            {"calls with one failure",
             sampleResult(),
             {"bench a/\"b\": 4 calls, 2 threads on one proxy, data1 64 B, with a callback, after "
              "1 "
              "warmup call\n",
              "  calls  errors  calls/s  min us  median us  p90 us  p99 us  max us  bytes/call\n"
              "      4       1     1500    10.0       20.0   400.3   400.3   400.3          64\n",
              "  failed with dead object (-32): 1 call\n", "  onValues received: 2\n",
              "  0.002 s measured"}},
            {"no call answered ok",
             none,
             {"2.5 s, 2 threads on one proxy, data1 64 B, no callback",
              "      4       4        0       -          -       -       -       -          64\n",
              "  failed with service-specific error 7: 4 calls\n",
              "  ended early: the service died\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string table = formatTable(c.result);
        // Each piece is searched for by itself, so the test fixes the text of the pieces but not
        // their order.
        for (const std::string& line : c.lines) {
            EXPECT_NE(table.find(line), std::string::npos) << "missing: " << line << "\nin:\n"
                                                           << table;
        }
        // The callbacks line must appear exactly when the run asked for a callback.
        EXPECT_EQ(table.find("onValues") != std::string::npos, c.result.run.withCallback) << table;
    }
}

// Regression: a round trip slower than 10 ms widened its column and moved the header.
TEST(FormatTable, KeepsItsHeaderWhenAFigureIsWiderThanItsTitle) {
    BenchResult slow = sampleResult();
    // 17,426,900 ns is 17426.9 us, seven characters under the six of a title such as "p90 us". Of
    // two values the median is rank 1, so it equals the minimum, and p90 and p99 are both rank 2.
    slow.latencies = LatencyHistogram::of(std::vector<uint64_t>{339'900, 17'426'900});
    const std::string table = formatTable(slow);
    EXPECT_NE(table.find("  calls  errors  calls/s  min us  median us  p90 us  p99 us  max us  "
                         "bytes/call\n"),
              std::string::npos)
            << table;
    // p99 is its bucket's lower edge, within 1/8192 of the time; max is exact.
    EXPECT_NE(table.find("   339.9      339.9 17426.4 17426.4 17426.9          64\n"),
              std::string::npos)
            << table;
}

TEST(FormatJson, IsOneObjectWithEveryFigure) {
    // Calls stay at 4 while latencies and errors are emptied, so the expected ok of 0 shows that
    // ok is the number of recorded latencies, not calls less errors.
    BenchResult empty = sampleResult();
    empty.latencies = LatencyHistogram();
    empty.errors.clear();
    empty.firstError.clear();
    struct Case {
        const char* label;
        BenchResult result;
        std::vector<std::pair<std::string, double>> numbers;
        bool latencies;
    };
    const Case cases[] = {
            {"calls with one failure",
             sampleResult(),
             {{"threads", 2},
              {"data1_bytes", 64},
              {"warmup_calls", 1},
              {"calls", 4},
              {"ok", 3},
              {"errors", 1},
              {"calls_per_second", 1500},
              {"bytes_per_call", 64},
              {"callbacks_received", 2}},
             true},
            {"no call answered ok",
             empty,
             {{"ok", 0}, {"errors", 0}, {"calls_per_second", 0}},
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = formatJson(c.result);
        std::string error;
        std::optional<JsonValue> json = readJson(text, &error);
        ASSERT_TRUE(json) << error << "\n" << text;
        ASSERT_NE(json->member("service"), nullptr);
        EXPECT_EQ(json->member("service")->text, "a/\"b\"");
        for (const auto& [key, value] : c.numbers) {
            SCOPED_TRACE(key);
            const JsonValue* member = json->member(key);
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(member->kind, JsonValue::Kind::kNumber);
            EXPECT_DOUBLE_EQ(member->number, value);
        }
        const JsonValue* latency = json->member("latency_us");
        ASSERT_NE(latency, nullptr);
        // The keys are there even without latencies, holding null, so a reader of the JSON can
        // tell "not measured" from 0.
        for (const char* key : {"min", "median", "p90", "p99", "max", "mean"}) {
            SCOPED_TRACE(key);
            ASSERT_NE(latency->member(key), nullptr);
            EXPECT_EQ(latency->member(key)->kind,
                      c.latencies ? JsonValue::Kind::kNumber : JsonValue::Kind::kNull);
        }
        const JsonValue* firstError = json->member("first_error");
        ASSERT_NE(firstError, nullptr);
        // No error is written as null, not as an empty string.
        EXPECT_EQ(firstError->kind,
                  c.result.firstError.empty() ? JsonValue::Kind::kNull : JsonValue::Kind::kString);
        const JsonValue* byStatus = json->member("errors_by_status");
        ASSERT_NE(byStatus, nullptr);
        ASSERT_EQ(byStatus->items.size(), c.result.errors.size());
    }
    // The loop compared only the number of statuses; this reads the fields of the one entry in the
    // sample, where the text and the numeric codes must agree.
    std::string error;
    std::optional<JsonValue> json = readJson(formatJson(sampleResult()), &error);
    ASSERT_TRUE(json) << error;
    const JsonValue& dead = json->member("errors_by_status")->items.at(0);
    ASSERT_NE(dead.member("status"), nullptr);
    EXPECT_EQ(dead.member("status")->text, "dead object (-32)");
    EXPECT_EQ(dead.member("code")->number, STATUS_DEAD_OBJECT);
    EXPECT_EQ(dead.member("exception")->number, EX_TRANSACTION_FAILED);
    EXPECT_EQ(dead.member("count")->number, 1);
    EXPECT_DOUBLE_EQ(json->member("latency_us")->member("max")->number, 400.26);
}

TEST(JsonString, ReadsBackAsTheSameText) {
    for (std::string text :
         {std::string("plain"), std::string("quote \" and \\ back"), std::string("line\nand\ttab"),
          std::string("\x01\x1f", 2), std::string("")}) {
        SCOPED_TRACE(text);
        std::string error;
        std::optional<JsonValue> json = readJson(jsonString(text), &error);
        ASSERT_TRUE(json) << error;
        EXPECT_EQ(json->kind, JsonValue::Kind::kString);
        EXPECT_EQ(json->text, text);
    }
}

// Seconds above 0 choose the second form: elapsed time is shown against them and the total of
// calls is left out, even though it is 10000 in that row. The rate is done over elapsed, 4200 / 2
// = 2100 and 30 / 1.5 = 20, and an elapsed time of 0 gives 0 rather than a division by zero. A
// single error takes the singular.
TEST(FormatProgress, CountsTowardsTheCallsOrTheSeconds) {
    struct Case {
        uint64_t calls;
        double seconds;
        uint64_t done, errors;
        double elapsed;
        std::string line;
    };
    const Case cases[] = {
            {10000, 0, 4200, 0, 2, "bench: 4200/10000 calls, 0 errors, 2100 calls/s, 2.0 s"},
            {10000, 5, 30, 1, 1.5, "bench: 30 calls, 1 error, 20 calls/s, 1.5/5 s"},
            {5, 0, 0, 0, 0, "bench: 0/5 calls, 0 errors, 0 calls/s, 0.0 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        BenchOptions run;
        run.calls = c.calls;
        run.seconds = c.seconds;
        EXPECT_EQ(formatProgress(run, c.done, c.errors, c.elapsed), c.line);
    }
}

}  // namespace
}  // namespace transportctl
