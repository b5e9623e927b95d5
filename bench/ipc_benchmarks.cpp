// Calls between two processes: the runtime's call and the raw ping-pong of the same
// bytes. Each benchmark runs a figure and its baseline in turns, round after round
// (which goes first alternates), so that a load that comes and goes on the machine
// weighs on both alike.
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "calls.h"
#include "round_trips.h"
#include "tracer.h"

namespace bench {
namespace {

constexpr int kWarmUpCalls = 200;
constexpr int kRounds = 10;
constexpr size_t kW1Sizes[] = {0, 64, 4096, 65536, 1048576};
constexpr size_t kW2Sizes[] = {64, 4096};
constexpr Pattern kW3Pattern{64, false};
constexpr int kW3Threads = 8;
constexpr auto kW3Phase = std::chrono::milliseconds(100);

// Calls of each side of a round-trip figure, over all rounds.
int64_t callsFor(size_t bytes) {
    if (bytes >= 1048576) return 1000;
    if (bytes >= 65536) return 5000;
    return 20000;
}

// Untimed calls first, so that connections, pool threads and caches are in place.
template <typename Call>
bool warmUp(Call& call) {
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if (!call()) return false;
    }
    return true;
}

// One side's share of a round.
template <typename Call>
bool timeCalls(benchmark::State& state, RoundTrips& trips, Call& call, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!trips.time(call)) {
            state.SkipWithError(call.error().c_str());
            return false;
        }
    }
    trips.endRound();
    return true;
}

void compareRoundTrips(benchmark::State& state, Pattern pattern, bool traced) {
    // Both ends of the call stream their calls to a tracer, which reads them away.
    std::unique_ptr<AttachedTracer> tracer;
    if (traced) {
        tracer = std::make_unique<AttachedTracer>(std::vector<pid_t>{getpid(), world().binderPid});
        if (!tracer->attached()) return state.SkipWithError("no tracer could attach");
    }
    BinderCall binder(*world().remote, pattern);
    RawCall raw(pattern);
    if (!warmUp(binder)) return state.SkipWithError(binder.error().c_str());
    if (!warmUp(raw)) return state.SkipWithError(raw.error().c_str());
    const int64_t calls = callsFor(pattern.bytes);
    const int64_t perRound = calls / kRounds;
    RoundTrips binderTrips{size_t(calls)};
    RoundTrips rawTrips{size_t(calls)};
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const bool ok = round % 2 == 0
                                    ? timeCalls(state, binderTrips, binder, perRound) &&
                                              timeCalls(state, rawTrips, raw, perRound)
                                    : timeCalls(state, rawTrips, raw, perRound) &&
                                              timeCalls(state, binderTrips, binder, perRound);
            if (!ok) break;
        }
    }
    binderTrips.report(state, "binder_");
    rawTrips.report(state, "raw_");
    if (tracer) state.counters["traced_lines"] = double(tracer->lines());
}

// One client thread of W3: a call of each side, each on its own connection. The raw
// side is a socket pair of its own with a thread of its own in the raw service, so the
// eight raw pairs share nothing.
struct W3Worker {
    BinderCall binder{*world().remote, kW3Pattern};
    RawCall raw{kW3Pattern};

    // Runs `count` calls of one side; false, with the reason, on a failure.
    bool run(bool useBinder, int count, std::string* error) {
        for (int i = 0; i < count; ++i) {
            if (!call(useBinder, error)) return false;
        }
        return true;
    }

    // Calls until `stop` is set; the calls made, or -1 on a failure.
    int64_t runUntil(bool useBinder, const std::atomic<bool>& stop, std::string* error) {
        int64_t calls = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!call(useBinder, error)) return -1;
            ++calls;
        }
        return calls;
    }

    bool call(bool useBinder, std::string* error) {
        if (useBinder ? binder() : raw()) return true;
        *error = useBinder ? binder.error() : raw.error();
        return false;
    }
};

// W3: the client threads call at once, for a fixed time per phase, each counting its
// own calls (a phase of a fixed count would end on its slowest thread, and the others'
// idle tail would count against the side). A phase's calls over its wall time are one
// sample; each side reports its median and its lowest and highest phase.
void compareThroughput(benchmark::State& state) {
    constexpr int kPhases = 2 * kRounds;
    // Phase 2r and 2r+1 are round r's two sides, the binder first in even rounds.
    auto binderPhase = [](int phase) { return (phase % 2 == 0) == ((phase / 2) % 2 == 0); };
    std::barrier sync(kW3Threads + 1);
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> phaseCalls{0};
    std::mutex errorMutex;
    std::string error;
    auto fail = [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!failed.exchange(true)) error = why;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kW3Threads; ++t) {
        threads.emplace_back([&] {
            W3Worker worker;
            std::string why;
            if (!worker.run(true, kWarmUpCalls, &why) || !worker.run(false, kWarmUpCalls, &why)) {
                fail(why);
            }
            for (int phase = 0; phase < kPhases; ++phase) {
                sync.arrive_and_wait();
                if (!failed) {
                    const int64_t calls = worker.runUntil(binderPhase(phase), stop, &why);
                    if (calls < 0) fail(why);
                    phaseCalls.fetch_add(calls < 0 ? 0 : calls);
                }
                sync.arrive_and_wait();
            }
        });
    }
    std::vector<double> binderRates;
    std::vector<double> rawRates;
    for (auto _ : state) {
        for (int phase = 0; phase < kPhases; ++phase) {
            phaseCalls.store(0);
            stop.store(false);
            sync.arrive_and_wait();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kW3Phase);
            stop.store(true);
            sync.arrive_and_wait();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            const double rate = double(phaseCalls.load()) / took.count();
            (binderPhase(phase) ? binderRates : rawRates).push_back(rate);
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (failed) return state.SkipWithError(error.c_str());
    reportSpread(state, "binder_", "_calls_per_s", binderRates);
    reportSpread(state, "raw_", "_calls_per_s", rawRates);
    state.counters["binder_calls_per_s"] = median(binderRates);
    state.counters["raw_calls_per_s"] = median(rawRates);
}

FigureDefinition roundTripFigure(const std::string& section, Pattern pattern, Target target,
                           double bound) {
    FigureDefinition definition;
    definition.section = section;
    definition.label = "data1 " + sizeLabel(pattern.bytes) + (pattern.callback ? ", nested onValues" : "");
    definition.metric = "median round trip";
    definition.unit = "us";
    const std::string run = section + "/" + std::to_string(pattern.bytes);
    definition.value = {run, "binder_median_us"};
    definition.baseline = Source{run, "raw_median_us"};
    definition.valueSpread = Spread{{run, "binder_round_low_us"}, {run, "binder_round_high_us"}};
    definition.baselineSpread = Spread{{run, "raw_round_low_us"}, {run, "raw_round_high_us"}};
    definition.target = target;
    definition.bound = bound;
    definition.wire = pattern;
    return definition;
}

void registerRoundTrips(const std::string& section, Pattern pattern, bool traced = false) {
    const std::string name = section + "/" + std::to_string(pattern.bytes);
    benchmark::RegisterBenchmark(name.c_str(), [pattern, traced](benchmark::State& state) {
        compareRoundTrips(state, pattern, traced);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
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

void registerIpcBenchmarks(std::vector<FigureDefinition>& figures) {
    for (size_t n : kW1Sizes) {
        registerRoundTrips("W1", {n, false});
        // 64 B: as close to the socket floor as user-space work allows; 1 MiB: below it,
        // one copy through shared memory instead of chunks through the kernel.
        const bool targeted = n == 64 || n == 1048576;
        figures.push_back(roundTripFigure("W1", {n, false},
                                          targeted ? Target::kRatioAtMost : Target::kNone,
                                          n == 64 ? 1.10 : 0.60));
    }
    // W1 64 B again with a tracer attached to both ends, beside the figure without.
    registerRoundTrips("W1 traced", {64, false}, true);
    figures.push_back(roundTripFigure("W1 traced", {64, false}, Target::kNone, 0));
    for (size_t n : kW2Sizes) {
        registerRoundTrips("W2", {n, true});
        figures.push_back(roundTripFigure("W2", {n, true},
                                          n == 64 ? Target::kRatioAtMost : Target::kNone, 1.15));
    }

    benchmark::RegisterBenchmark("W3", compareThroughput)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    FigureDefinition w3;
    w3.section = "W3";
    w3.label = std::to_string(kW3Threads) + " threads, one proxy, data1 " + sizeLabel(kW3Pattern.bytes);
    w3.metric = "throughput";
    w3.unit = "calls/s";
    w3.value = {"W3", "binder_calls_per_s"};
    w3.baseline = Source{"W3", "raw_calls_per_s"};
    w3.valueSpread = Spread{{"W3", "binder_round_low_calls_per_s"}, {"W3", "binder_round_high_calls_per_s"}};
    w3.baselineSpread = Spread{{"W3", "raw_round_low_calls_per_s"}, {"W3", "raw_round_high_calls_per_s"}};
    w3.target = Target::kRatioAtLeast;
    w3.bound = 0.9;
    w3.wire = kW3Pattern;
    figures.push_back(w3);
}

}  // namespace bench
