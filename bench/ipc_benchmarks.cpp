// Round trips between two processes: the runtime's call and the raw ping-pong of the
// same bytes, one after the other in the same run.
#include <string>

#include "benchmarks.h"
#include "calls.h"
#include "round_trips.h"

namespace bench {
namespace {

constexpr int kWarmUpCalls = 200;
constexpr size_t kW1Sizes[] = {0, 64, 4096, 65536, 1048576};
constexpr size_t kW2Sizes[] = {64, 4096};
constexpr Pattern kW3Pattern{64, false};
constexpr int kW3Threads = 8;
constexpr int kW3CallsPerThread = 20000;

int64_t callsFor(size_t bytes) {
    if (bytes >= 1048576) return 1000;
    if (bytes >= 65536) return 5000;
    return 20000;
}

// Untimed calls first, so that connections, pool threads and caches are in place.
template <typename Call>
bool warmUp(benchmark::State& state, Call& call) {
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if (!call()) {
            state.SkipWithError(call.error().c_str());
            return false;
        }
    }
    return true;
}

template <typename Call>
void timeRoundTrips(benchmark::State& state, Call& call) {
    if (!warmUp(state, call)) return;
    RoundTrips trips(state);
    for (auto _ : state) {
        if (!trips.time(call)) {
            state.SkipWithError(call.error().c_str());
            break;
        }
    }
    trips.report(state);
}

template <typename Call>
void countThroughput(benchmark::State& state, Call& call) {
    if (!warmUp(state, call)) return;
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError(call.error().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void registerRoundTrip(const std::string& name, Pattern pattern, bool raw, int64_t calls) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [pattern, raw](benchmark::State& state) {
        if (raw) {
            RawCall call(pattern);
            timeRoundTrips(state, call);
        } else {
            BinderCall call(*world().remote, pattern);
            timeRoundTrips(state, call);
        }
    });
    b->Iterations(calls)->Unit(benchmark::kMicrosecond);
}

void addRoundTripFigure(std::vector<FigureSpec>& figures, const std::string& section,
                        const std::string& id, Pattern pattern, Target target, double bound) {
    FigureSpec spec;
    spec.section = section;
    spec.label = "data1 " + sizeLabel(pattern.bytes) + (pattern.callback ? ", nested onValues" : "");
    spec.metric = "median round trip";
    spec.unit = "us";
    spec.value = {section + "/binder/" + id, "median_us"};
    spec.baseline = Source{section + "/raw/" + id, "median_us"};
    spec.target = target;
    spec.bound = bound;
    spec.wire = pattern;
    figures.push_back(spec);
}

}  // namespace

std::string sizeLabel(size_t bytes) {
    if (bytes >= 1048576 && bytes % 1048576 == 0) return std::to_string(bytes / 1048576) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " B";
}

std::vector<Pattern> ipcPatterns() {
    std::vector<Pattern> patterns;
    for (size_t n : kW1Sizes) patterns.push_back({n, false});
    for (size_t n : kW2Sizes) patterns.push_back({n, true});
    return patterns;
}

void registerIpcBenchmarks(std::vector<FigureSpec>& figures) {
    for (size_t n : kW1Sizes) {
        const std::string id = std::to_string(n);
        registerRoundTrip("W1/binder/" + id, {n, false}, false, callsFor(n));
        registerRoundTrip("W1/raw/" + id, {n, false}, true, callsFor(n));
        Target target = n == 64 || n == 1048576 ? Target::kRatioAtMost : Target::kNone;
        addRoundTripFigure(figures, "W1", id, {n, false}, target, n == 64 ? 1.25 : 1.5);
    }
    for (size_t n : kW2Sizes) {
        const std::string id = std::to_string(n);
        registerRoundTrip("W2/binder/" + id, {n, true}, false, callsFor(n));
        registerRoundTrip("W2/raw/" + id, {n, true}, true, callsFor(n));
        addRoundTripFigure(figures, "W2", id, {n, true}, Target::kRatioAtMost, 1.25);
    }

    benchmark::RegisterBenchmark("W3/binder", [](benchmark::State& state) {
        BinderCall call(*world().remote, kW3Pattern);
        countThroughput(state, call);
    })->Threads(kW3Threads)->Iterations(kW3CallsPerThread)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("W3/raw", [](benchmark::State& state) {
        RawCall call(kW3Pattern);
        countThroughput(state, call);
    })->Threads(kW3Threads)->Iterations(kW3CallsPerThread)->UseRealTime()->Unit(benchmark::kMicrosecond);
    FigureSpec w3;
    w3.section = "W3";
    w3.label = std::to_string(kW3Threads) + " threads, one proxy, data1 " + sizeLabel(kW3Pattern.bytes);
    w3.metric = "throughput";
    w3.unit = "calls/s";
    w3.value = {"W3/binder", "items_per_second"};
    w3.baseline = Source{"W3/raw", "items_per_second"};
    w3.target = Target::kRatioAtLeast;
    w3.bound = 0.8;
    w3.wire = kW3Pattern;
    figures.push_back(w3);
}

}  // namespace bench
