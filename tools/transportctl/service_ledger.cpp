/*
 * Keeps one mutex-guarded record of what the service has served and of the faults still to be
 * injected. An incoming call is counted and, under the same lock, draws its share of the pending
 * delay and failure, so concurrent calls cannot take the same unit twice. A callback made by the
 * worker is counted in two steps, queued and then finished, while one made inside the call has
 * only the second. The report is built under a single lock, so its figures belong to one moment.
 */
#include "service_ledger.h"

#include <sstream>

namespace transportctl {
namespace {

std::string callCount(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " call" : " calls");
}

}  // namespace

CallPlan ServiceLedger::beginCall(pid_t pid, uid_t uid, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.calls;
    counts_.bytesReceived += bytes;
    auto caller = counts_.callers.find({pid, uid});
    // A caller already in the table keeps its own count when the table is full; only a new (pid,
    // uid) then goes to otherCallers.
    if (caller != counts_.callers.end()) {
        ++caller->second;
    } else if (counts_.callers.size() < kMaxCallers) {
        counts_.callers.emplace(std::make_pair(pid, uid), 1);
    } else {
        ++counts_.otherCallers;
    }
    CallPlan plan;
    // Delay and failure count down separately. With a 50 ms delay for 2 calls and a failure for 1,
    // the first call gets both, the second only the delay and the third neither. Each value is
    // copied into the plan before the last unit clears it.
    if (injections_.delayCount > 0) {
        plan.delayMs = injections_.delayMs;
        ++counts_.delayedCalls;
        if (--injections_.delayCount == 0) injections_.delayMs = 0;
    }
    if (injections_.failureCount > 0) {
        plan.failure = injections_.failure;
        ++counts_.failedCalls;
        if (--injections_.failureCount == 0) injections_.failure.reset();
    }
    return plan;
}

void ServiceLedger::queuedCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.pendingCallbacks;
}

void ServiceLedger::finishedCallback(bool fromWorker, uint64_t bytes, const AStatus* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fromWorker && counts_.pendingCallbacks > 0) --counts_.pendingCallbacks;
    // A failed worker callback is no longer pending, but no failed callback adds to the delivered
    // counts or to bytesReported.
    if (!AStatus_isOk(result)) {
        ++counts_.failedCallbacks;
        counts_.lastCallbackFailure = describeStatus(result);
        return;
    }
    ++(fromWorker ? counts_.asyncCallbacks : counts_.syncCallbacks);
    counts_.bytesReported += bytes;
}

void ServiceLedger::setDelay(uint32_t ms, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A 0 in either argument stores 0 in both fields, so a positive count goes with a positive
    // delay.
    injections_.delayMs = count > 0 ? ms : 0;
    injections_.delayCount = ms > 0 ? count : 0;
}

void ServiceLedger::setFailure(std::optional<ErrorStatus> status, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    injections_.failureCount = status && count > 0 ? count : 0;
    // Status and count are set or cleared together, because report() dereferences the status
    // whenever the count is above 0.
    injections_.failure = injections_.failureCount > 0 ? status : std::nullopt;
}

void ServiceLedger::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Callbacks still queued will finish; they are pending in the new count too.
    const uint64_t pending = counts_.pendingCallbacks;
    counts_ = Counts{};
    counts_.pendingCallbacks = pending;
    injections_ = Injections{};
}

uint64_t ServiceLedger::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_.calls;
}

std::string ServiceLedger::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Counts& c = counts_;
    std::ostringstream out;
    // The subtraction cannot wrap: beginCall raises failedCalls at most once for each call it
    // counts, under the same lock.
    out << "calls: " << c.calls << " (" << c.calls - c.failedCalls << " answered ok, "
        << c.failedCalls << " with an injected error, " << c.delayedCalls << " delayed)\n";
    out << "bytes: " << c.bytesReceived << " received, " << c.bytesReported
        << " reported back through onValues\n";
    out << "callbacks: " << c.syncCallbacks + c.asyncCallbacks << " delivered (" << c.syncCallbacks
        << " inside the call, " << c.asyncCallbacks << " from the worker), " << c.failedCallbacks
        << " failed, " << c.pendingCallbacks << " pending\n";
    if (!c.lastCallbackFailure.empty()) {
        out << "last failed callback: " << c.lastCallbackFailure << "\n";
    }
    const Injections& i = injections_;
    out << "injected delay: ";
    if (i.delayCount > 0) {
        out << i.delayMs << " ms for the next " << callCount(i.delayCount) << "\n";
    } else {
        out << "none\n";
    }
    out << "injected error: ";
    if (i.failureCount > 0) {
        out << describeErrorStatus(*i.failure) << " for the next " << callCount(i.failureCount)
            << "\n";
    } else {
        out << "none\n";
    }
    out << "callers:" << (c.callers.empty() ? " none\n" : "\n");
    for (const auto& [caller, count] : c.callers) {
        out << "  pid " << caller.first << " uid " << caller.second << ": " << callCount(count)
            << "\n";
    }
    if (c.otherCallers > 0) out << "  other callers: " << callCount(c.otherCallers) << "\n";
    return out.str();
}

}  // namespace transportctl
