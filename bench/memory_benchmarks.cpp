// Memory per call: heap allocations on the client and on the service in the steady
// state, and resident memory after a short and a long run of calls (64 B: 10 000 and
// 1 000 000; 1 MiB: 1 000 and 30 000, which take about as long, or the same as 64 B on
// request), for the runtime's call and the raw ping-pong of the same bytes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "calls.h"

namespace bench {
namespace {

constexpr Pattern kCountedPatterns[] = {{64, false}, {65536, false}, {1048576, false}, {64, true}};

// Calls counted for an allocation figure, and untimed calls before them.
int countedCalls(Pattern pattern) { return pattern.bytes >= 1048576 ? 1000 : 10000; }
int warmUpCalls(Pattern pattern) { return pattern.bytes >= 1048576 ? 100 : 1000; }
// Resident memory after `shortRun` calls and after `longRun`.
struct ResidentRun {
    Pattern pattern;
    int shortRun;
    int longRun;
};
// With PELK_BENCH_LONG_MEMORY set, 1 MiB runs as long as 64 B: some minutes a side.
std::vector<ResidentRun> residentRuns() {
    const char* longRun = getenv("PELK_BENCH_LONG_MEMORY");
    const bool full = longRun != nullptr && *longRun != '\0' && strcmp(longRun, "0") != 0;
    return {{{64, false}, 10000, 1000000},
            full ? ResidentRun{{1048576, false}, 10000, 1000000} : ResidentRun{{1048576, false}, 1000, 30000}};
}

// "1 000 000": a count as the figures name it.
std::string countText(int n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ' ';
        text += digits[i];
    }
    return text;
}

// Minor page faults of `pid` so far (field 10 of /proc/PID/stat), or 0.
double minorFaults(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* stat = fopen(path.c_str(), "r");
    if (stat == nullptr) return 0;
    char line[1024];
    double faults = 0;
    if (fgets(line, sizeof line, stat) != nullptr) {
        // The command name may hold spaces; fields count from the last ')'.
        if (const char* p = strrchr(line, ')')) {
            unsigned long long value = 0;
            if (sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %llu", &value) == 1) faults = double(value);
        }
    }
    fclose(stat);
    return faults;
}

// VmRSS of `pid` in KiB, or -1.
double residentKiB(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* status = fopen(path.c_str(), "r");
    if (status == nullptr) return -1;
    char line[256];
    double kib = -1;
    while (fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kib = strtod(line + 6, nullptr);
            break;
        }
    }
    fclose(status);
    return kib;
}

template <typename Call>
bool callTimes(benchmark::State& state, Call& call, int count) {
    for (int i = 0; i < count; ++i) {
        if (!call()) {
            state.SkipWithError(call.error().c_str());
            return false;
        }
    }
    return true;
}

// Counts what the calls allocate on both sides, and their page faults. Both windows
// open and close right after a reply, at the same point of a call, so each covers
// whole calls.
template <typename Call>
void countAllocations(benchmark::State& state, Call& call, Pattern pattern, AllocStats& service,
                      pid_t servicePid) {
    if (!callTimes(state, call, warmUpCalls(pattern))) return;
    const int calls = countedCalls(pattern);
    AllocStats& client = allocStats();
    for (auto _ : state) {
        client.enabled.store(1);
        service.enabled.store(1);
        if (!callTimes(state, call, 1)) break;
        // Reading /proc allocates, so the fault counts are read outside the window.
        const double clientFaults = minorFaults(getpid());
        const double serviceFaults = minorFaults(servicePid);
        const AllocCount clientStart = readCount(client);
        const AllocCount serviceStart = readCount(service);
        if (!callTimes(state, call, calls)) break;
        const AllocCount clientUsed = readCount(client) - clientStart;
        const AllocCount serviceUsed = readCount(service) - serviceStart;
        client.enabled.store(0);
        service.enabled.store(0);
        state.counters["client_allocs"] = double(clientUsed.allocations) / calls;
        state.counters["client_bytes"] = double(clientUsed.bytes) / calls;
        state.counters["client_faults"] = (minorFaults(getpid()) - clientFaults) / calls;
        state.counters["service_allocs"] = double(serviceUsed.allocations) / calls;
        state.counters["service_bytes"] = double(serviceUsed.bytes) / calls;
        state.counters["service_faults"] = (minorFaults(servicePid) - serviceFaults) / calls;
    }
    client.enabled.store(0);
    service.enabled.store(0);
}

template <typename Call>
void measureResident(benchmark::State& state, Call& call, pid_t service, ResidentRun runs) {
    for (auto _ : state) {
        if (!callTimes(state, call, runs.shortRun)) break;
        const double clientShort = residentKiB(getpid());
        const double serviceShort = residentKiB(service);
        if (!callTimes(state, call, runs.longRun - runs.shortRun)) break;
        const double clientLong = residentKiB(getpid());
        const double serviceLong = residentKiB(service);
        state.counters["client_short_kib"] = clientShort;
        state.counters["client_long_kib"] = clientLong;
        state.counters["client_growth_kib"] = clientLong - clientShort;
        state.counters["service_short_kib"] = serviceShort;
        state.counters["service_long_kib"] = serviceLong;
        state.counters["service_growth_kib"] = serviceLong - serviceShort;
    }
}

std::string patternId(Pattern pattern) {
    return std::string(pattern.callback ? "W2/" : "W1/") + std::to_string(pattern.bytes);
}

std::string patternLabel(Pattern pattern) {
    return std::string(pattern.callback ? "W2 " : "W1 ") + sizeLabel(pattern.bytes);
}

void registerOnce(const std::string& name, std::function<void(benchmark::State&)> body) {
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

FigureDefinition memoryFigure(const std::string& label, const std::string& metric,
                        const std::string& unit, const std::string& run, const std::string& key) {
    FigureDefinition definition;
    definition.section = "Memory";
    definition.label = label;
    definition.metric = metric;
    definition.unit = unit;
    definition.value = {"Memory/binder/" + run, key};
    definition.baseline = Source{"Memory/raw/" + run, key};
    definition.ratio = false;
    return definition;
}

}  // namespace

void registerMemoryBenchmarks(std::vector<FigureDefinition>& figures) {
    for (Pattern pattern : kCountedPatterns) {
        const std::string run = "allocations/" + patternId(pattern);
        registerOnce("Memory/binder/" + run, [pattern](benchmark::State& state) {
            BinderCall call(*world().remote, pattern);
            countAllocations(state, call, pattern, world().serviceStats->binder, world().binderPid);
        });
        registerOnce("Memory/raw/" + run, [pattern](benchmark::State& state) {
            RawCall call(pattern);
            countAllocations(state, call, pattern, world().serviceStats->raw, world().rawPid);
        });
        for (const char* side : {"client", "service"}) {
            FigureDefinition definition = memoryFigure(patternLabel(pattern) + ", " + side,
                                           "heap allocations per call", "allocs/call", run,
                                           std::string(side) + "_allocs");
            definition.details = {{Source{definition.value.run, std::string(side) + "_bytes"}, "B/call"},
                            {Source{definition.value.run, std::string(side) + "_faults"}, "page faults/call"}};
            // The client asked for no vectors back, so its W1 path has none to make; at
            // 64 B no side of W1 or W2 has a reason to allocate per call. Fewer than one
            // allocation in a hundred calls is none per call.
            if ((!pattern.callback && std::string(side) == "client") || pattern.bytes == 64) {
                definition.target = Target::kValueAtMost;
                definition.bound = 0.01;
            }
            figures.push_back(definition);
        }
    }

    for (ResidentRun runs : residentRuns()) {
        const std::string run = "resident/" + patternId(runs.pattern);
        registerOnce("Memory/binder/" + run, [runs](benchmark::State& state) {
            BinderCall call(*world().remote, runs.pattern);
            measureResident(state, call, world().binderPid, runs);
        });
        registerOnce("Memory/raw/" + run, [runs](benchmark::State& state) {
            RawCall call(runs.pattern);
            measureResident(state, call, world().rawPid, runs);
        });
        const std::string label = patternLabel(runs.pattern);
        const std::string shortText = countText(runs.shortRun);
        const std::string longText = countText(runs.longRun);
        for (const char* side : {"client", "service"}) {
            const std::string s = side;
            figures.push_back(memoryFigure(label + ", " + s, "VmRSS after " + shortText + " calls",
                                           "KiB", run, s + "_short_kib"));
            figures.push_back(memoryFigure(label + ", " + s, "VmRSS after " + longText + " calls",
                                           "KiB", run, s + "_long_kib"));
            FigureDefinition growth = memoryFigure(label + ", " + s,
                                                   "VmRSS growth, " + shortText + " to " + longText,
                                                   "KiB", run, s + "_growth_kib");
            growth.target = Target::kValueAtMost;
            growth.bound = 1024;
            figures.push_back(growth);
        }
    }
}

}  // namespace bench
