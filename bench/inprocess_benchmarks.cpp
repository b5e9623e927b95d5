// Calls inside one process: a proxy over a binder of this process (every call a
// transaction through parcels, dispatched on the caller's thread), the local object
// that fromBinder gives for the service's own binder, and the direct virtual calls
// they are measured against.
#include <aidl/vendor/pelk/hardware/transport/BpTransport.h>

#include <string>

#include "benchmarks.h"
#include "services.h"

namespace bench {
namespace {

using transport::BpTransport;
using transport::ITransport;

constexpr size_t kDataBytes = 64;
constexpr int kRepetitions = 5;
constexpr double kMinSeconds = 0.1;

// Calls `transport` until the benchmark has its time; stops on the first failure.
void callRepeatedly(benchmark::State& state, ITransport& transport) {
    const std::vector<uint8_t> data1(kDataBytes, 0x5a);
    const std::vector<uint8_t> data2;
    const std::shared_ptr<transport::IInvokeCmdCB> none;
    for (auto _ : state) {
        int32_t ret = -1;
        ndk::ScopedStatus status = transport.invokeCmd(data1, 7, 35, data2, none, &ret);
        if (!AStatus_isOk(status.get()) || ret != int32_t(kDataBytes)) {
            state.SkipWithError("invokeCmd failed");
            break;
        }
    }
}

// The object's interface behind a pointer the compiler cannot see through, so that the
// call stays a virtual call as it is for any caller holding an ITransport.
ITransport& opaque(ITransport* transport) {
    benchmark::DoNotOptimize(transport);
    return *transport;
}

void direct(benchmark::State& state) {
    std::shared_ptr<BenchService> service = ndk::SharedRefBase::create<BenchService>();
    callRepeatedly(state, opaque(service.get()));
}

void directWithCopies(benchmark::State& state) {
    std::shared_ptr<CopyingService> service = ndk::SharedRefBase::create<CopyingService>();
    callRepeatedly(state, opaque(service.get()));
}

void localViaFromBinder(benchmark::State& state) {
    std::shared_ptr<BenchService> service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    std::shared_ptr<ITransport> local = ITransport::fromBinder(binder);
    if (local.get() != service.get()) {
        state.SkipWithError("fromBinder did not give the local object");
        return;
    }
    callRepeatedly(state, *local);
}

void fromBinderEveryCall(benchmark::State& state) {
    std::shared_ptr<BenchService> service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    const std::vector<uint8_t> data1(kDataBytes, 0x5a);
    const std::vector<uint8_t> data2;
    for (auto _ : state) {
        int32_t ret = -1;
        std::shared_ptr<ITransport> local = ITransport::fromBinder(binder);
        ndk::ScopedStatus status = local->invokeCmd(data1, 7, 35, data2, nullptr, &ret);
        if (!AStatus_isOk(status.get())) {
            state.SkipWithError("invokeCmd failed");
            break;
        }
    }
}

void proxyOnLocalBinder(benchmark::State& state) {
    std::shared_ptr<BenchService> service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    std::shared_ptr<BpTransport> proxy = ndk::SharedRefBase::create<BpTransport>(binder);
    callRepeatedly(state, *proxy);
}

void registerOne(const char* name, void (*body)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, body)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->MinTime(kMinSeconds)
            ->Unit(benchmark::kNanosecond);
}

FigureSpec figure(const std::string& label, const std::string& run, const std::string& baseline,
                  const std::string& note, Target target, double bound) {
    FigureSpec spec;
    spec.section = "In process";
    spec.label = label;
    spec.metric = "time per call";
    spec.unit = "ns";
    spec.value = {run, "time"};
    spec.baseline = Source{baseline, "time"};
    spec.target = target;
    spec.bound = bound;
    spec.note = note;
    return spec;
}

}  // namespace

void registerInProcessBenchmarks(std::vector<FigureSpec>& figures) {
    registerOne("InProcess/direct", direct);
    registerOne("InProcess/direct_with_copies", directWithCopies);
    registerOne("InProcess/local_via_fromBinder", localViaFromBinder);
    registerOne("InProcess/fromBinder_every_call", fromBinderEveryCall);
    registerOne("InProcess/proxy", proxyOnLocalBinder);
    const std::string data = ", data1 " + sizeLabel(kDataBytes);
    const std::string copies = "vs a direct virtual call that copies the vectors";
    const std::string plain = "vs a direct virtual call";
    figures.push_back(figure("proxy on a local binder" + data, "InProcess/proxy",
                             "InProcess/direct_with_copies", copies, Target::kRatioAtMost, 10));
    figures.push_back(figure("local object from fromBinder" + data,
                             "InProcess/local_via_fromBinder", "InProcess/direct", plain,
                             Target::kRatioAtMost, 1.2));
    figures.push_back(figure("fromBinder + call, every call" + data,
                             "InProcess/fromBinder_every_call", "InProcess/direct", plain,
                             Target::kNone, 0));
}

}  // namespace bench
