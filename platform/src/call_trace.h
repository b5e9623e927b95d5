// Live tracing: while a tracer is attached to this process (debug_socket.h), every call
// it makes or serves across processes is recorded as an event when it ends, and the introspection
// thread streams the events to the tracers. With no tracer attached a call pays one
// predictable branch.
//
// Safe to call from any thread.
#pragma once

#include <binder/binder_ibinder.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "call_chain.h"

namespace binder_host {

// One finished call, as this process saw it.
struct TraceEvent {
    int64_t startNs = 0;  // CLOCK_MONOTONIC
    int64_t durationNs = 0;
    bool incoming = false;  // served here, else made here
    pid_t caller = 0;
    pid_t callee = 0;
    // Classes are never freed, so the event keeps the class; the descriptor is copied
    // only for a proxy that has none.
    const AIBinder_Class* clazz = nullptr;
    std::string descriptor;
    transaction_code_t code = 0;
    bool oneway = false;
    uint32_t requestSize = 0;
    uint32_t replySize = 0;
    int32_t status = 0;  // of the transaction
    // The method's status from the reply's status header, for a method call answered
    // with one: EX_NONE, or the exception and its code.
    int32_t exception = 0;
    int32_t exceptionCode = 0;
    uint32_t depth = 0;  // of the chain, this call included
    ChainId chain;
    uint32_t tid = 0;
};

// Tracers attached now; read on every call.
extern std::atomic<int> gTracers;

inline bool tracing() { return __builtin_expect(gTracers.load(std::memory_order_relaxed) != 0, 0); }

// Keeps `event` for the tracers (dropped, and counted, when they fall far behind).
void recordCall(TraceEvent event);
// The events kept since the last call, oldest first, and how many were dropped.
std::vector<TraceEvent> takeCalls(uint64_t* dropped);
// Readable while events wait to be taken.
int traceWakeFd();

// Sets the reply's size and status, and the method's status from its header.
void setReply(TraceEvent* event, binder_status_t status, const AParcel* reply);

// The event's interface descriptor, and its method's name or null.
const char* descriptorOf(const TraceEvent& event);
const char* methodOf(const TraceEvent& event);

// Fills the fields of an event common to both directions.
TraceEvent callEvent(bool incoming, pid_t peer, const AIBinder* target, transaction_code_t code,
                     binder_flags_t flags, const CallChain& chain, int64_t startNs);

}  // namespace binder_host
