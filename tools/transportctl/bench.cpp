// transportctl bench: latency and throughput of invokeCmd against a running service,
// from threads that share one proxy.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_process.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_options.h"
#include "bench_results.h"
#include "cli.h"
#include "latency_plot.h"
#include "output_file.h"
#include "sigint_watch.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(250);

// Counts onValues; it may run on the calling thread or a binder thread.
class CountingCallback : public BnInvokeCmdCB {
  public:
    ndk::ScopedStatus onValues(int32_t, const std::vector<uint8_t>&,
                               const std::vector<uint8_t>&) override {
        received_.fetch_add(1, std::memory_order_relaxed);
        return ndk::ScopedStatus(AStatus_newOk());
    }
    uint64_t received() const { return received_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> received_{0};
};

// What the bench threads share with each other and with the main thread, which shows
// progress. The counters are atomics; the rest is guarded by `mutex`.
struct Shared {
    explicit Shared(const std::atomic<bool>& interrupted) : interrupted(interrupted) {}
    // True once the run is over for every thread: a warmup call failed, the service
    // died (both set `stop`) or SIGINT came.
    bool stopping() const {
        return stop.load(std::memory_order_relaxed) ||
               interrupted.load(std::memory_order_relaxed);
    }

    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<bool> stop{false};
    // Set by SIGINT.
    const std::atomic<bool>& interrupted;
    std::mutex mutex;
    std::condition_variable finished;
    uint32_t threadsFinished = 0;
    std::string firstError;
    std::string warmupError;
    bool serviceDied = false;
};

// What one bench thread measured; its own until it is joined.
struct Tally {
    LatencyHistogram latencies;
    std::vector<ErrorCount> errors;
    Clock::time_point end;
    std::shared_ptr<CountingCallback> callback;
    uint64_t callbacksBefore = 0;
};

// One bench thread: its share of the warmup, then, once every thread is warm, its
// share of the calls or calls until the deadline.
//
// Runs on a thread of its own; the main thread reads its tally only after joining it.
class BenchThread {
  public:
    BenchThread(ITransport& transport, const BenchOptions& run, uint32_t index, Shared& shared,
                std::barrier<>& warm, const Clock::time_point& deadline)
        : transport_(transport),
          run_(run),
          index_(index),
          shared_(shared),
          warm_(warm),
          deadline_(deadline),
          data1_(run.size) {
        for (size_t i = 0; i < data1_.size(); ++i) data1_[i] = uint8_t(i);
        if (run.withCallback) tally_.callback = ndk::SharedRefBase::create<CountingCallback>();
    }

    void operator()() {
        for (uint64_t i = callsOfThread(run_.warmup, run_.threads, index_); i > 0; --i) {
            if (shared_.stopping() || !warmupCall()) break;
        }
        // The main thread takes the start time between the two waits.
        warm_.arrive_and_wait();
        warm_.arrive_and_wait();
        // onValues of the warmup calls are not among the measured ones.
        if (tally_.callback != nullptr) tally_.callbacksBefore = tally_.callback->received();
        const uint64_t calls = callsOfThread(run_.calls, run_.threads, index_);
        for (uint64_t i = 0; run_.seconds > 0 || i < calls; ++i) {
            if (shared_.stopping() || !measuredCall()) break;
        }
        tally_.end = Clock::now();
        std::lock_guard<std::mutex> lock(shared_.mutex);
        ++shared_.threadsFinished;
        shared_.finished.notify_all();
    }

    Tally& tally() { return tally_; }

  private:
    ndk::ScopedStatus call() {
        int32_t ret = 0;
        return transport_.invokeCmd(data1_, 0, 0, data2_, tally_.callback, &ret);
    }

    // False when the call failed: a warmup failure ends the run before it is measured.
    bool warmupCall() {
        ndk::ScopedStatus status = call();
        if (AStatus_isOk(status.get())) return true;
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (shared_.warmupError.empty()) shared_.warmupError = describeStatus(status.get());
        shared_.stop = true;
        return false;
    }

    // False when this thread is done: its time is up or the service died.
    bool measuredCall() {
        const Clock::time_point start = Clock::now();
        ndk::ScopedStatus status = call();
        const Clock::time_point end = Clock::now();
        shared_.done.fetch_add(1, std::memory_order_relaxed);
        if (AStatus_isOk(status.get())) {
            tally_.latencies.record(uint64_t(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        } else {
            recordFailure(status.get());
        }
        return run_.seconds <= 0 || end < deadline_;
    }

    void recordFailure(const AStatus* status) {
        const ErrorStatus parts = errorStatusOf(status);
        countError(&tally_.errors, parts);
        shared_.failed.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (shared_.firstError.empty()) shared_.firstError = describeStatus(status);
        // Once the service is gone every later call fails at once, and there is nothing
        // more to measure; a dead object that a living service answered with is counted
        // like any other failure.
        if (parts == ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT} &&
            !AIBinder_isAlive(transport_.asBinder().get())) {
            shared_.serviceDied = true;
            shared_.stop = true;
        }
    }

    ITransport& transport_;
    const BenchOptions& run_;
    const uint32_t index_;
    Shared& shared_;
    std::barrier<>& warm_;
    const Clock::time_point& deadline_;
    std::vector<uint8_t> data1_;
    const std::vector<uint8_t> data2_;
    Tally tally_;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Waits for the bench threads, rewriting one progress line on standard error a few
// times a second when `showProgress`.
void waitShowingProgress(Shared& shared, const BenchOptions& run, Clock::time_point start,
                         bool showProgress) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    auto allFinished = [&] { return shared.threadsFinished == run.threads; };
    while (!shared.finished.wait_for(lock, kProgressPeriod, allFinished)) {
        if (!showProgress) continue;
        const std::string line = formatProgress(run, shared.done.load(), shared.failed.load(),
                                                secondsBetween(start, Clock::now()));
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
    }
    if (showProgress) std::fprintf(stderr, "\r\033[K");
}

// Runs the warmup and the measured calls and gathers what the threads saw, until done
// or `interrupted`; on a failed warmup `*warmupError` says why and the result is empty.
BenchResult measure(ITransport& transport, const BenchOptions& run,
                    const std::atomic<bool>& interrupted, std::string* warmupError) {
    Shared shared(interrupted);
    std::barrier<> warm(std::ptrdiff_t(run.threads) + 1);
    Clock::time_point deadline;
    std::vector<BenchThread> benchThreads;
    benchThreads.reserve(run.threads);
    for (uint32_t i = 0; i < run.threads; ++i) {
        benchThreads.emplace_back(transport, run, i, shared, warm, deadline);
    }
    std::vector<std::thread> threads;
    for (BenchThread& benchThread : benchThreads) threads.emplace_back(std::ref(benchThread));
    warm.arrive_and_wait();
    const Clock::time_point start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(run.seconds));
    warm.arrive_and_wait();
    waitShowingProgress(shared, run, start,
                        !run.quiet && isatty(STDERR_FILENO) && shared.warmupError.empty());
    for (std::thread& thread : threads) thread.join();

    BenchResult result;
    result.run = run;
    *warmupError = shared.warmupError;
    result.firstError = shared.firstError;
    result.endedEarly = shared.serviceDied;
    result.interrupted = interrupted.load();
    result.calls = shared.done.load();
    Clock::time_point end = start;
    for (BenchThread& benchThread : benchThreads) {
        Tally& tally = benchThread.tally();
        end = std::max(end, tally.end);
        result.latencies.merge(tally.latencies);
        for (const ErrorCount& error : tally.errors) {
            countError(&result.errors, error.status, error.count);
        }
        if (tally.callback != nullptr) {
            result.callbacks += tally.callback->received() - tally.callbacksBefore;
        }
    }
    result.elapsedSeconds = secondsBetween(start, end);
    return result;
}

}  // namespace

int runBench(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, &exitCode);
    if (!options) return exitCode;
    InputError error;
    std::optional<BenchOptions> run = makeBenchOptions(*options, &error);
    if (!run) return usageError(command, error.message);
    // Opened first, so that a path that cannot be written fails before the measurement.
    std::optional<OutputFile> json, plot;
    for (auto [path, file, option] : {std::tuple(&run->jsonPath, &json, "--json"),
                                      std::tuple(&run->plotPath, &plot, "--plot")}) {
        if (path->empty()) continue;
        std::string why;
        std::optional<OutputFile> opened = OutputFile::open(*path, &why);
        if (!opened) return fail(command, std::string(option) + ": " + why);
        file->emplace(std::move(*opened));
    }
    // Before any thread exists, so that SIGINT reaches only the watch.
    SigintWatch sigint("transportctl: bench: interrupted again: leaving without results");
    std::shared_ptr<ITransport> transport = findTransport(command, run->name);
    if (transport == nullptr) return kExitFailure;
    // onValues that a service makes after its answer arrive on the pool.
    if (run->withCallback) ABinderProcess_startThreadPool();

    std::string warmupError;
    const BenchResult result = measure(*transport, *run, sigint.flag(), &warmupError);
    if (!warmupError.empty()) return fail(command, "a warmup call failed: " + warmupError);
    // Standard output carries the JSON or the plot when one of them is "-".
    const bool stdoutTaken =
            (json && json->isStandardOutput()) || (plot && plot->isStandardOutput());
    if (!run->quiet) std::fputs(formatTable(result).c_str(), stdoutTaken ? stderr : stdout);
    std::string writeError;
    if (json) writeError = json->write(formatJson(result));
    if (writeError.empty() && plot) {
        writeError = plot->write(latencyPlotSvg(result.latencies,
                                                "invokeCmd round trips to " + run->name,
                                                describeRun(*run)));
    }
    if (!writeError.empty()) return fail(command, writeError);
    if (result.interrupted) {
        (void)fail(command, "stopped by SIGINT after " + std::to_string(result.calls) +
                                    (result.calls == 1 ? " call" : " calls"));
        return kExitInterrupted;
    }
    const uint64_t failed = errorTotal(result);
    if (failed > 0) {
        return fail(command, std::to_string(failed) + " of " + std::to_string(result.calls) +
                                     " calls failed; the first: " + result.firstError);
    }
    return kExitOk;
}

}  // namespace transportctl
