// What each binder thread of this process is doing, for introspection: the calls it
// serves and the call it waits on, innermost last, each with the object, the method, the
// other process, since when and the chain it belongs to.
//
// A thread keeps its own record; a call costs one clock read and a few stores under the
// record's own lock, which only the introspection thread ever contends for. Safe to call
// from any thread: each thread changes its own record, the reader copies all of them.
#pragma once

#include <binder/binder_ibinder.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call_chain.h"

namespace binder_host {

// One call a thread is in: serving it (for a caller in `peer`) or waiting for its reply
// (from `peer`).
struct ActivityFrame {
    enum Kind : uint8_t { kServing, kWaiting };
    Kind kind = kServing;
    pid_t peer = 0;
    uint64_t object = 0;  // the handle of the object in the session
    // Classes are never freed; the descriptor is valid only while the frame exists (the
    // object outlives its call), so a copy holds it in `descriptorCopy` when the object
    // has no class.
    const AIBinder_Class* clazz = nullptr;
    const char* descriptor = "";
    std::string descriptorCopy;  // set in copies only
    transaction_code_t code = 0;
    int64_t sinceNs = 0;  // CLOCK_MONOTONIC, the same clock in every process
    ChainId chain;
    // Serving: the caller's waiting thread; waiting: this thread.
    ChainLink link{};
    uint32_t depth = 0;  // of the chain, this call included
    bool warned = false;  // the watchdog has spoken of this wait
};

// A copy of one thread's record.
struct ThreadSnapshot {
    uint32_t tid = 0;
    uint64_t token = 0;
    bool pool = false;
    std::vector<ActivityFrame> frames;  // outermost first
};

// Now on CLOCK_MONOTONIC, in nanoseconds.
int64_t monotonicNs();

// Marks the current thread as one of the binder thread pool's, for as long as it lives.
void markPoolThread();

// The current thread is in one call for as long as the scope lives. Deeper than the
// record holds, a frame is not kept (and the scope costs nothing more).
class ActivityScope {
public:
    ActivityScope(ActivityFrame::Kind kind, pid_t peer, uint64_t object, const AIBinder_Class* clazz,
                  const char* descriptor, transaction_code_t code, const CallChain& chain,
                  int64_t sinceNs);
    ~ActivityScope();
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

    int64_t sinceNs() const { return since_; }

private:
    const int64_t since_;
    bool kept_;
};

// Every thread's record, copied. `markWarnedOlderThan` (a time on monotonicNs, or 0)
// marks the waits that began before it, and the copies say which were new.
std::vector<ThreadSnapshot> snapshotThreads(int64_t markWarnedOlderThan = 0);

// The interface descriptor of a copied frame.
const char* descriptorOf(const ActivityFrame& copy);

// The method name of `code` from the class's name map, or null.
const char* methodName(const AIBinder_Class* clazz, transaction_code_t code);

}  // namespace binder_host
