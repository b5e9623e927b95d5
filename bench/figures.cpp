/*
 * Turns benchmark results into the table of figures. RunCollector prints each report to stderr and
 * keeps its time and counters under the benchmark's name; buildTable then looks up each
 * definition's sources there, forms the ratio, judges it against the target and gathers spreads
 * and details into rows. printTable and writeJson only render those rows. The collector must
 * therefore have received its runs before buildTable is called, and a definition's source names
 * must match the registered benchmark and counter names exactly.
 */
#include "figures.h"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>

namespace bench {
namespace {

std::string format(double value, const std::string& unit) {
    char text[64];
    if (unit == "allocs/call" || unit == "page faults/call" ||
        unit == "switches/call") {
        // Small but not zero must not read as zero.
        snprintf(text, sizeof text, "%.4g", value);
    } else if (unit == "us") {
        snprintf(text, sizeof text, "%.2f", value);
    } else if (unit == "ns") {
        snprintf(text, sizeof text, "%.1f", value);
    } else {
        snprintf(text, sizeof text, "%.0f", value);
    }
    return std::string(text) + (unit.empty() ? "" : " " + unit);
}

// Writes `error` only while it is empty, so when value and baseline share one string the first
// reason survives. The key "time" is reserved for the measured time; other keys name counters.
std::optional<double> lookup(const RunCollector& runs, const Source& source, std::string* error) {
    const RunCollector::Result* result = runs.find(source.run);
    if (result == nullptr) {
        if (error->empty()) *error = source.run + " did not run";
        return std::nullopt;
    }
    if (!result->error.empty()) {
        if (error->empty()) *error = source.run + ": " + result->error;
        return std::nullopt;
    }
    if (source.key == "time") return result->timeNs;
    auto it = result->counters.find(source.key);
    if (it == result->counters.end()) {
        if (error->empty()) *error = source.run + " has no " + source.key;
        return std::nullopt;
    }
    return it->second;
}

// An empty result means no verdict, because there is no target or the number it needs is missing;
// that differs from false, a missed target. The bound itself still counts as met.
std::optional<bool> judge(const FigureRow& row) {
    const FigureDefinition& definition = row.definition;
    switch (definition.target) {
        case Target::kNone:
            return std::nullopt;
        case Target::kValueAtMost:
            if (!row.value) return std::nullopt;
            return *row.value <= definition.bound;
        case Target::kRatioAtMost:
            if (!row.ratio) return std::nullopt;
            return *row.ratio <= definition.bound;
        case Target::kRatioAtLeast:
            if (!row.ratio) return std::nullopt;
            return *row.ratio >= definition.bound;
    }
    return std::nullopt;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// JSON has no notation for infinity or NaN, so these become null like a missing value.
std::string jsonNumber(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return "null";
    char text[64];
    snprintf(text, sizeof text, "%.6g", *value);
    return text;
}

// "low-high" of a spread, empty when either end is missing.
std::string spreadText(const RunCollector& runs, const std::optional<Spread>& spread,
                       const std::string& unit) {
    if (!spread) return "";
    std::string ignored;
    const std::optional<double> low = lookup(runs, spread->low, &ignored);
    const std::optional<double> high = lookup(runs, spread->high, &ignored);
    if (!low || !high) return "";
    // "1.20 us" and "1.50 us" give "1.20-1.50 us". Without a unit there is no space to find, and
    // substr then takes the whole text.
    const std::string lowText = format(*low, unit);
    // The unit once, after the high end.
    return lowText.substr(0, lowText.find(' ')) + "-" + format(*high, unit);
}

std::string resultText(const FigureRow& row) {
    if (!row.error.empty()) return "error";
    if (!row.met) return "";
    return *row.met ? "met" : "MISSED";
}

}  // namespace

// Colours only for a terminal, so that a saved log stays plain text.
RunCollector::RunCollector()
    : ConsoleReporter(isatty(STDERR_FILENO) ? OO_ColorTabular : OO_Tabular) {
    // The progress report goes to stderr as a whole, which leaves stdout free for other output.
    SetOutputStream(&std::cerr);
    SetErrorStream(&std::cerr);
}

// With repetitions the library reports the single runs first and the aggregates after them, so the
// median overwrites what the repetitions stored. Mean, deviation and other aggregates are skipped;
// without repetitions the single run stays.
void RunCollector::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        // function_name is the name given at registration, without suffixes such as the iteration
        // count, so it equals the run name in a Source.
        Result& result = results_[run.run_name.function_name];
        if (run.error_occurred) {
            // An error stays: a later good repetition updates the time and counters but does not
            // clear it, and lookup then refuses the result.
            result.error = run.error_message;
            continue;
        }
        // The library accumulates seconds over all iterations: 0.5 s over 1000 iterations is 500
        // 000 ns each. The check avoids a division by zero.
        result.timeNs = run.iterations > 0
                                ? run.real_accumulated_time / double(run.iterations) * 1e9
                                : 0;
        // Drops counters of an earlier repetition that this run does not have.
        result.counters.clear();
        for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
    }
}

const RunCollector::Result* RunCollector::find(const std::string& run) const {
    auto it = results_.find(run);
    return it == results_.end() ? nullptr : &it->second;
}

std::string describeTarget(const FigureDefinition& definition) {
    char text[64];
    switch (definition.target) {
        case Target::kNone:
            return "";
        case Target::kRatioAtMost:
            snprintf(text, sizeof text, "<= %.2f x", definition.bound);
            return text;
        case Target::kRatioAtLeast:
            snprintf(text, sizeof text, ">= %.2f x", definition.bound);
            return text;
        case Target::kValueAtMost:
            return "<= " + format(definition.bound, definition.unit);
    }
    return "";
}

std::vector<FigureRow> buildTable(const std::vector<FigureDefinition>& definitions, const RunCollector& runs,
                                  const World& world) {
    std::vector<FigureRow> rows;
    for (const FigureDefinition& definition : definitions) {
        // Figures whose benchmark was filtered out are not shown.
        if (runs.find(definition.value.run) == nullptr) continue;
        FigureRow row;
        row.definition = definition;
        row.value = lookup(runs, definition.value, &row.error);
        // A baseline filtered out of the run leaves the figure without a ratio.
        if (definition.baseline && runs.find(definition.baseline->run) != nullptr) {
            row.baseline = lookup(runs, *definition.baseline, &row.error);
        }
        // A baseline of 0, as a count of context switches can be, leaves the ratio empty instead
        // of infinite, and a ratio target then gets no verdict.
        if (definition.ratio && row.value && row.baseline && *row.baseline > 0) {
            row.ratio = *row.value / *row.baseline;
        }
        // Must follow the value and the ratio, since judge reads both from the row.
        row.met = judge(row);
        row.spread = spreadText(runs, definition.valueSpread, definition.unit);
        const std::string baselineSpread = spreadText(runs, definition.baselineSpread, definition.unit);
        // The bar separates the two spreads as in the table's header; a baseline spread alone
        // therefore starts with the bar.
        if (!baselineSpread.empty()) row.spread += " | " + baselineSpread;
        row.detail = definition.note;
        for (const auto& [source, unit] : definition.details) {
            // A missing detail is left out silently; it does not turn the row into an error.
            std::string ignored;
            if (auto detail = lookup(runs, source, &ignored)) {
                row.detail += (row.detail.empty() ? "" : ", ") + format(*detail, unit);
            }
        }
        if (definition.wire) {
            if (const Script* script = world.script(*definition.wire)) {
                // Replaces the note and the details gathered above rather than adding to them.
                row.detail = "wire " + describe(*script) + " B";
            }
        }
        rows.push_back(row);
    }
    return rows;
}

void printTable(FILE* out, const std::vector<FigureRow>& rows) {
    const char* header[] = {"", "figure", "metric", "value", "baseline", "ratio", "target",
                            "result", "rounds low-high (figure | baseline)", "detail"};
    // The header is the first line of cells, so it takes part in the column widths. Each row needs
    // as many cells as the header, because `width` is sized from it and indexed by cell.
    std::vector<std::vector<std::string>> cells;
    cells.emplace_back(std::begin(header), std::end(header));
    for (const FigureRow& row : rows) {
        const FigureDefinition& definition = row.definition;
        char ratio[32] = "";
        if (row.ratio) snprintf(ratio, sizeof ratio, "%.2f x", *row.ratio);
        // An error takes the place of the detail, so the reason shows beside the "error" result.
        std::string detail = row.error.empty() ? row.detail : row.error;
        cells.push_back({definition.section, definition.label, definition.metric,
                         row.value ? format(*row.value, definition.unit) : "-",
                         row.baseline ? format(*row.baseline, definition.unit) : "",
                         ratio, describeTarget(definition), resultText(row), row.spread, detail});
    }
    std::vector<size_t> width(cells[0].size(), 0);
    for (const auto& line : cells) {
        for (size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
    }
    for (const auto& line : cells) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            // Numbers right-aligned, words left-aligned; the last column is not padded.
            const bool number = i >= 3 && i <= 5;
            // Cannot wrap below zero, as width[i] is the maximum over these same cells.
            const size_t pad = width[i] - line[i].size();
            if (number) text += std::string(pad, ' ');
            text += line[i];
            // A word column 8 wide holding "met" is followed by 5 + 2 spaces; a number had its
            // padding put in front and gets only the 2 between columns.
            if (i + 1 < line.size()) text += std::string(number ? 2 : pad + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        fprintf(out, "%s\n", text.c_str());
    }
}

// Overwrites an existing file. The result is false when the file cannot be opened or closing it
// fails.
bool writeJson(const std::string& path, const std::vector<FigureRow>& rows,
               const std::string& label) {
    FILE* out = fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    char date[32];
    time_t now = time(nullptr);
    // gmtime gives UTC, which the Z at the end of the format promises.
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", gmtime(&now));
    fprintf(out, "{\n  \"machine\": {\"cores\": %ld},\n  \"date\": %s,\n  \"label\": %s,\n",
            sysconf(_SC_NPROCESSORS_ONLN), jsonString(date).c_str(), jsonString(label).c_str());
    fprintf(out, "  \"figures\": [\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const FigureRow& row = rows[i];
        const FigureDefinition& definition = row.definition;
        // The arguments must keep the order of the keys in the format. Numbers go through
        // jsonNumber and texts through jsonString, which adds the quotes; the last %s puts a comma
        // after each entry but the final one, as JSON allows none there.
        fprintf(out,
                "    {\"section\": %s, \"figure\": %s, \"metric\": %s, \"unit\": %s, "
                "\"value\": %s, \"baseline\": %s, \"ratio\": %s, \"target\": %s, \"met\": %s, "
                "\"spread\": %s, \"detail\": %s, \"error\": %s}%s\n",
                jsonString(definition.section).c_str(), jsonString(definition.label).c_str(),
                jsonString(definition.metric).c_str(), jsonString(definition.unit).c_str(),
                jsonNumber(row.value).c_str(), jsonNumber(row.baseline).c_str(),
                jsonNumber(row.ratio).c_str(),
                definition.target == Target::kNone ? "null" : jsonString(describeTarget(definition)).c_str(),
                row.met ? (*row.met ? "true" : "false") : "null", jsonString(row.spread).c_str(),
                jsonString(row.detail).c_str(),
                row.error.empty() ? "null" : jsonString(row.error).c_str(),
                i + 1 < rows.size() ? "," : "");
    }
    fprintf(out, "  ]\n}\n");
    // Closing flushes what is still buffered, so a full disk may show only here.
    return fclose(out) == 0;
}

}  // namespace bench
