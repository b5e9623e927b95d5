// The table of figures: each figure's value beside its baseline's from the same run,
// their ratio, and the target where one is set, printed as text or written as JSON.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "world.h"

namespace bench {

// Where a figure's number comes from: a benchmark's counter, or (key "time") its time
// per iteration in nanoseconds, from the median aggregate when it has repetitions.
struct Source {
    std::string run;
    std::string key;
};

// The lowest and highest of a figure's per-round values.
struct Spread {
    Source low;
    Source high;
};

enum class Target {
    kNone,
    kRatioAtMost,   // value / baseline <= bound
    kRatioAtLeast,  // value / baseline >= bound
    kValueAtMost,   // value <= bound
};

struct FigureDefinition {
    std::string section;  // "W1", "Memory", ...
    std::string label;    // what was measured
    std::string metric;   // "median round trip", ...
    std::string unit;
    Source value;
    std::optional<Source> baseline;
    // Where the figure and its baseline report their rounds' lowest and highest values.
    std::optional<Spread> valueSpread;
    std::optional<Spread> baselineSpread;
    // False where a ratio means nothing (a baseline of zero allocations).
    bool ratio = true;
    Target target = Target::kNone;
    double bound = 0;
    // Counters shown beside the figure, each with its own unit ("B/call").
    std::vector<std::pair<Source, std::string>> details;
    // The call pattern whose captured wire bytes are shown beside the figure.
    std::optional<Pattern> wire;
    // Shown beside the figure when there is no detail or wire bytes.
    std::string note;
};

// Forwards every run to the console reporter (the progress on standard error) and
// keeps it for the table. One thread at a time, as Google Benchmark uses reporters.
class RunCollector : public benchmark::ConsoleReporter {
  public:
    RunCollector();
    void ReportRuns(const std::vector<Run>& runs) override;

    struct Result {
        double timeNs = 0;
        std::map<std::string, double> counters;
        std::string error;
    };
    const Result* find(const std::string& run) const;

  private:
    std::map<std::string, Result> results_;
};

struct FigureRow {
    FigureDefinition definition;
    std::optional<double> value;
    std::optional<double> baseline;
    std::optional<double> ratio;
    // "21.30-24.10 | 19.00-22.20": the figure's and the baseline's round spread.
    std::string spread;
    std::optional<bool> met;
    std::string detail;
    std::string error;  // a failed or missing run
};

std::vector<FigureRow> buildTable(const std::vector<FigureDefinition>& definitions, const RunCollector& runs,
                                  const World& world);
void printTable(FILE* out, const std::vector<FigureRow>& rows);
// The same rows as JSON, with the machine's core count and `label` (free text, such
// as the commit). False when the file cannot be written.
bool writeJson(const std::string& path, const std::vector<FigureRow>& rows,
               const std::string& label);

// The text of a target ("<= 1.25 x", ">= 0.80 x", "<= 1024"), empty without one.
std::string describeTarget(const FigureDefinition& definition);

}  // namespace bench
