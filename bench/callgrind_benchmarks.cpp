// Instructions per call on each side, counted by valgrind's callgrind: this binary runs
// a fixed number of calls (`--fixed=SIDE/WORKLOAD/BYTES/COUNT`) under callgrind, with
// the service of that side under callgrind too, once with few calls and once with
// more; the difference over the difference in calls is what one call costs, with the
// start and the end of both processes taken out. The same for the raw ping-pong. The
// counts are exact and hardly move with the machine's load, unlike times.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "calls.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace bench {
namespace {

// Only the difference of these two counts, 2000 calls, enters the result; kMoreCalls must stay the
// larger one, as the difference is the divisor.
constexpr int kFewCalls = 500;
constexpr int kMoreCalls = 2500;
constexpr int kWarmUpCalls = 200;
constexpr auto kRunDeadline = std::chrono::minutes(5);
constexpr Pattern kPatterns[] = {{64, false}, {64, true}};

// The full path of `program` on PATH, or empty.
std::string onPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        // Empty entries of PATH are skipped: "/a::/b" tries /a and /b only. After the last entry
        // start becomes size + 1, which ends the loop.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// The command words that go in front of a program. countRun uses them as the start of the client's
// argv and, joined to one string, as the service's wrapper.
std::vector<std::string> callgrind(const std::string& valgrind, const std::string& out) {
    return {valgrind, "--tool=callgrind", "--quiet", "--callgrind-out-file=" + out};
}

// The instructions counted in a callgrind output file.
std::optional<double> instructions(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    char line[512];
    std::optional<double> total;
    while (fgets(line, sizeof line, file) != nullptr) {
        // A summary line wins over a totals line wherever it stands, and the last summary wins
        // over earlier ones. strtod stops after the first number, so only the first event column
        // is read.
        if (strncmp(line, "summary:", 8) == 0) total = strtod(line + 8, nullptr);
        if (!total && strncmp(line, "totals:", 7) == 0) total = strtod(line + 7, nullptr);
    }
    fclose(file);
    return total;
}

// Gives "W1/64" or "W2/64", the WORKLOAD/BYTES part that runFixedCalls parses, so the two formats
// must change together.
std::string patternName(Pattern pattern) {
    return std::string(pattern.callback ? "W2" : "W1") + "/" + std::to_string(pattern.bytes);
}

// Totals of whole processes, start and end included; they mean something per call only after
// countInstructions has subtracted two of them.
struct Counts {
    double client = 0;
    double service = 0;
};

// One run of `count` calls of `side` with both processes under callgrind.
std::optional<Counts> countRun(const std::string& valgrind, const std::string& dir,
                               const std::string& side, Pattern pattern, int count,
                               std::string* error) {
    const std::string clientOut = dir + "/client.out";
    const std::string serviceOut = dir + "/service.out";
    // All runs of one benchmark share the directory. Without the removal, a run that wrote no
    // output could be read as the counts of the run before it.
    unlink(clientOut.c_str());
    unlink(serviceOut.c_str());
    pelk_support::Spawn spawn(callgrind(valgrind, clientOut));
    spawn.argv.push_back(pelk_support::selfPath());
    // For example --fixed=binder/W1/64/500, which makes the child enter runFixedCalls.
    spawn.argv.push_back("--fixed=" + side + "/" + patternName(pattern) + "/" + std::to_string(count));
    std::string wrapper;
    // The child gets the service's wrapper as one string and splits it again with words(), so
    // neither the valgrind path nor the output path may hold a space.
    for (const std::string& word : callgrind(valgrind, serviceOut)) wrapper += word + " ";
    spawn.env.push_back("PELK_BENCH_SERVICE_WRAPPER=" + wrapper);
    spawn.files.push_back({STDOUT_FILENO, "/dev/null", O_WRONLY});
    std::optional<pelk_support::Process> child = pelk_support::Process::start(spawn, error);
    if (!child) return std::nullopt;
    const std::optional<int> status = child->waitForExit(pelk_support::Clock::now() + kRunDeadline);
    // The child returns non-zero when a call failed or its services did not start; such counts
    // would cover fewer calls than the division assumes, so they are dropped.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        *error = "the callgrind run of " + side + " did not end well";
        return std::nullopt;
    }
    const std::optional<double> client = instructions(clientOut);
    const std::optional<double> service = instructions(serviceOut);
    if (!client || !service) {
        *error = "no callgrind totals from the " + side + " run";
        return std::nullopt;
    }
    return Counts{*client, *service};
}

void countInstructions(benchmark::State& state, const std::string& valgrind, Pattern pattern) {
    pelk_support::TempDir dir("pelk-callgrind");
    if (dir.path().empty()) return state.SkipWithError(dir.error().c_str());
    for (auto _ : state) {
        for (const std::string side : {"binder", "raw"}) {
            std::string error;
            const std::optional<Counts> few = countRun(valgrind, dir.path(), side, pattern, kFewCalls, &error);
            // The longer run is skipped when the short one failed, which also keeps the first
            // reason in `error`.
            const std::optional<Counts> more =
                    few ? countRun(valgrind, dir.path(), side, pattern, kMoreCalls, &error) : std::nullopt;
            if (!more) return state.SkipWithError(error.c_str());
            constexpr double calls = kMoreCalls - kFewCalls;
            // With 60 million instructions for the short run and 100 million for the long one, a
            // call costs 40 million / 2000 = 20 000. The counter names must match the sources set
            // in registerCallgrindBenchmarks.
            state.counters[side + "_client_ir"] = (more->client - few->client) / calls;
            state.counters[side + "_service_ir"] = (more->service - few->service) / calls;
        }
    }
}

// `text` split at spaces.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // Runs of spaces and the trailing space that countRun leaves give no empty words, and an
        // empty text gives an empty list, which means no wrapper.
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

void registerCallgrindBenchmarks(std::vector<FigureDefinition>& figures) {
    const std::string valgrind = onPath("valgrind");
    // A missing valgrind is no failure: neither benchmarks nor figures are added, and the other
    // groups still run.
    if (valgrind.empty()) {
        fprintf(stderr, "pelk_bench: valgrind is not on PATH; no instruction counts\n");
        return;
    }
    for (Pattern pattern : kPatterns) {
        const std::string run = "Callgrind/" + patternName(pattern);
        // The lambda captures copies because it runs long after this function has returned. One
        // iteration is enough, as it already starts four child runs: two sides with two call
        // counts each.
        benchmark::RegisterBenchmark(run.c_str(), [valgrind, pattern](benchmark::State& state) {
            countInstructions(state, valgrind, pattern);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        for (const char* side : {"client", "service"}) {
            FigureDefinition definition;
            definition.section = "Callgrind";
            definition.label = std::string(pattern.callback ? "W2 " : "W1 ") +
                               sizeLabel(pattern.bytes) + ", " + side + " path";
            definition.metric = "instructions per call";
            definition.unit = "instructions";
            definition.value = {run, std::string("binder_") + side + "_ir"};
            definition.baseline = Source{run, std::string("raw_") + side + "_ir"};
            figures.push_back(definition);
        }
    }
}

// Returns 2 for a malformed argument, 1 when the services do not start or a call fails, and 0
// otherwise; countRun accepts only 0.
int runFixedCalls(const std::string& fixed) {
    char side[16] = "";
    char workload[4] = "";
    size_t bytes = 0;
    int count = 0;
    // The widths 15 and 3 leave room for the terminating zero in side[16] and workload[4]. A count
    // of 0 is accepted and runs the warm-up alone.
    if (sscanf(fixed.c_str(), "%15[a-z]/%3[W0-9]/%zu/%d", side, workload, &bytes, &count) != 4 ||
        count < 0 || (strcmp(workload, "W1") != 0 && strcmp(workload, "W2") != 0) ||
        (strcmp(side, "binder") != 0 && strcmp(side, "raw") != 0)) {
        fprintf(stderr, "pelk_bench: --fixed=SIDE/WORKLOAD/BYTES/COUNT, SIDE binder or raw, "
                        "WORKLOAD W1 or W2, not '%s'\n", fixed.c_str());
        return 2;
    }
    const Pattern pattern{bytes, strcmp(workload, "W2") == 0};
    const bool binderSide = strcmp(side, "binder") == 0;
    // Only the service of the measured side gets the wrapper, so the other one runs at full speed
    // and writes no callgrind output.
    const char* wrapper = getenv("PELK_BENCH_SERVICE_WRAPPER");
    ServiceWrappers wrappers;
    (binderSide ? wrappers.binder : wrappers.raw) = words(wrapper ? wrapper : "");
    if (!startWorld({pattern}, wrappers)) return 1;
    int result = 0;
    {
        // Both clients are built whichever side is measured; that cost is the same in the short
        // and the long run and cancels out. The inner scope destroys them before stopWorld.
        BinderCall binder(*world().remote, pattern);
        RawCall raw(pattern);
        // The warm-up is counted too, but equally in both runs: 700 against 2700 calls still
        // differ by 2000.
        for (int i = 0; i < kWarmUpCalls + count && result == 0; ++i) {
            if (binderSide ? !binder() : !raw()) {
                fprintf(stderr, "pelk_bench: %s\n", (binderSide ? binder.error() : raw.error()).c_str());
                result = 1;
            }
        }
    }
    stopWorld();
    return result;
}

}  // namespace bench
