// What the example service has served, and the faults it was asked to inject into its
// next calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "status_text.h"

namespace transportctl {

// What one incoming call must suffer before it is answered. A plain value.
struct CallPlan {
    uint32_t delayMs = 0;
    std::optional<ErrorStatus> failure;
};

// Statistics of the service and its pending fault injections. Each call takes one
// unit of every pending injection: a delay of MS for the next COUNT calls and a
// failure for the next COUNT calls run side by side, so a call can be slowed and then
// refused. Callers are counted per (pid, uid) up to a bound; calls from callers beyond
// it are counted together.
//
// Safe to call from any thread.
class ServiceLedger {
  public:
    // Callers counted one by one; the rest are counted together.
    static constexpr size_t kMaxCallers = 64;

    // Counts an incoming call of `bytes` payload bytes and says what it must suffer.
    CallPlan beginCall(pid_t pid, uid_t uid, uint64_t bytes);
    // Counts one onValues handed to the worker, pending until finishedCallback.
    void queuedCallback();
    // Counts one onValues the service made with `bytes` payload bytes, by its result.
    // `fromWorker` says whether it was queued through queuedCallback.
    void finishedCallback(bool fromWorker, uint64_t bytes, const AStatus* result);

    // MS 0 clears the delay.
    void setDelay(uint32_t ms, uint32_t count);
    // An empty status clears the failure.
    void setFailure(std::optional<ErrorStatus> status, uint32_t count);
    // Zeroes the statistics and drops the pending injections.
    void reset();

    // The statistics and pending injections, one item a line, for `cmd stats` and dump.
    std::string report() const;
    uint64_t calls() const;

  private:
    struct Counts {
        uint64_t calls = 0;
        uint64_t delayedCalls = 0;
        uint64_t failedCalls = 0;
        uint64_t bytesReceived = 0;
        uint64_t syncCallbacks = 0;
        uint64_t asyncCallbacks = 0;
        uint64_t failedCallbacks = 0;
        uint64_t pendingCallbacks = 0;
        uint64_t bytesReported = 0;
        std::string lastCallbackFailure;
        std::map<std::pair<pid_t, uid_t>, uint64_t> callers;
        uint64_t otherCallers = 0;
    };
    struct Injections {
        uint32_t delayMs = 0;
        uint32_t delayCount = 0;
        std::optional<ErrorStatus> failure;
        uint32_t failureCount = 0;
    };

    mutable std::mutex mutex_;
    Counts counts_;          // guarded by mutex_
    Injections injections_;  // guarded by mutex_
};

}  // namespace transportctl
