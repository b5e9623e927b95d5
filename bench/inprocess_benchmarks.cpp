// Calls inside one process: a proxy over a binder of this process (every call a
// transaction through parcels, dispatched on the caller's thread), the local object
// that fromBinder gives for the service's own binder, and the direct virtual calls
// they are measured against. A figure and its baseline run in turns, block after
// block, and each reports the median of its blocks' time per call.
#include <aidl/vendor/pelk/hardware/transport/BpTransport.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "round_trips.h"
#include "services.h"

namespace bench {
namespace {

using transport::BpTransport;
using transport::ITransport;

constexpr size_t kDataBytes = 64;
constexpr int kRounds = 21;
constexpr int kCallsPerBlock = 20000;

// The arguments of every call: data1 of kDataBytes, data2 empty, no callback.
struct Arguments {
    const std::vector<uint8_t> data1 = std::vector<uint8_t>(kDataBytes, 0x5a);
    const std::vector<uint8_t> data2{};
    const std::shared_ptr<transport::IInvokeCmdCB> none{};
};

bool invoke(ITransport& transport, const Arguments& args) {
    int32_t ret = -1;
    ndk::ScopedStatus status = transport.invokeCmd(args.data1, 7, 35, args.data2, args.none, &ret);
    return AStatus_isOk(status.get()) && ret == int32_t(kDataBytes);
}

// The object's interface behind a pointer the compiler cannot see through, so that the
// call stays a virtual call, as it is for any caller holding an ITransport.
ITransport& opaque(ITransport* transport) {
    benchmark::DoNotOptimize(transport);
    return *transport;
}

// Nanoseconds per call over one block, or a negative value when a call failed.
template <typename Call>
double timeBlock(Call& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBlock; ++i) {
        if (!call()) return -1;
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCallsPerBlock;
}

template <typename Figure, typename Baseline>
void compareBlocks(benchmark::State& state, Figure figure, Baseline baseline) {
    if (timeBlock(figure) < 0 || timeBlock(baseline) < 0) {
        return state.SkipWithError("invokeCmd failed");
    }
    std::vector<double> figureTimes;
    std::vector<double> baselineTimes;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double first = round % 2 == 0 ? timeBlock(figure) : timeBlock(baseline);
            double second = round % 2 == 0 ? timeBlock(baseline) : timeBlock(figure);
            if (first < 0 || second < 0) return state.SkipWithError("invokeCmd failed");
            figureTimes.push_back(round % 2 == 0 ? first : second);
            baselineTimes.push_back(round % 2 == 0 ? second : first);
        }
    }
    state.counters["figure_ns"] = median(figureTimes);
    state.counters["baseline_ns"] = median(baselineTimes);
}

void proxyOnLocalBinder(benchmark::State& state) {
    Arguments args;
    auto service = ndk::SharedRefBase::create<BenchService>();
    auto proxy = ndk::SharedRefBase::create<BpTransport>(service->asBinder());
    auto copying = ndk::SharedRefBase::create<CopyingService>();
    ITransport& direct = opaque(copying.get());
    compareBlocks(state, [&] { return invoke(*proxy, args); }, [&] { return invoke(direct, args); });
}

void localViaFromBinder(benchmark::State& state) {
    Arguments args;
    auto service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    std::shared_ptr<ITransport> local = ITransport::fromBinder(binder);
    if (local.get() != service.get()) return state.SkipWithError("fromBinder gave no local object");
    auto plain = ndk::SharedRefBase::create<BenchService>();
    ITransport& direct = opaque(plain.get());
    compareBlocks(state, [&] { return invoke(*local, args); }, [&] { return invoke(direct, args); });
}

void fromBinderEveryCall(benchmark::State& state) {
    Arguments args;
    auto service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    auto plain = ndk::SharedRefBase::create<BenchService>();
    ITransport& direct = opaque(plain.get());
    compareBlocks(
            state, [&] { return invoke(*ITransport::fromBinder(binder), args); },
            [&] { return invoke(direct, args); });
}

FigureDefinition figure(const std::string& label, const std::string& run, const std::string& note,
                  Target target, double bound) {
    FigureDefinition definition;
    definition.section = "In process";
    definition.label = label + ", data1 " + sizeLabel(kDataBytes);
    definition.metric = "median time per call";
    definition.unit = "ns";
    definition.value = {run, "figure_ns"};
    definition.baseline = Source{run, "baseline_ns"};
    definition.target = target;
    definition.bound = bound;
    definition.note = note;
    return definition;
}

}  // namespace

void registerInProcessBenchmarks(std::vector<FigureDefinition>& figures) {
    using Body = void (*)(benchmark::State&);
    const std::pair<const char*, Body> benchmarks[] = {
            {"InProcess/proxy", proxyOnLocalBinder},
            {"InProcess/local_via_fromBinder", localViaFromBinder},
            {"InProcess/fromBinder_every_call", fromBinderEveryCall},
    };
    for (const auto& [name, body] : benchmarks) {
        benchmark::RegisterBenchmark(name, body)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    const std::string plain = "vs a direct virtual call";
    figures.push_back(figure("proxy on a local binder", "InProcess/proxy",
                             plain + " that copies the vectors", Target::kRatioAtMost, 10));
    figures.push_back(figure("local object from fromBinder", "InProcess/local_via_fromBinder",
                             plain, Target::kRatioAtMost, 1.2));
    figures.push_back(figure("fromBinder + call, every call", "InProcess/fromBinder_every_call",
                             plain, Target::kNone, 0));
}

}  // namespace bench
