/*
 * Queues finished calls for tracers and works out what each event says. callEvent fills the common
 * fields, setReply the outcome, and recordCall appends the event to one process-wide queue. The
 * eventfd behind traceWakeFd is signalled when that queue stops being empty, and takeCalls moves
 * everything out at once.
 */
#include "call_trace.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "binder.h"
#include "parcel.h"
#include "status.h"
#include "thread_activity.h"

namespace binder_host {
namespace {

// Events kept for a tracer that has fallen behind, at most.
constexpr size_t kMaxKept = 8192;

struct Queue {
    std::mutex mutex;  // a leaf
    std::deque<TraceEvent> events;
    uint64_t dropped = 0;
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: calls may end during exit
    return *q;
}

}  // namespace

std::atomic<int> gTracers{0};

void recordCall(TraceEvent event) {
    Queue& q = queue();
    bool first;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        // A full queue keeps its older events and refuses the new one; the next takeCalls reports
        // the count.
        if (q.events.size() >= kMaxKept) {
            ++q.dropped;
            return;
        }
        first = q.events.empty();
        q.events.push_back(std::move(event));
    }
    // Later events need no wake of their own, since the queue stays non-empty until takeCalls
    // empties it. The write comes after the unlock to keep the system call out of the lock.
    if (first) {
        uint64_t one = 1;
        (void)!write(q.wake, &one, sizeof one);
    }
}

std::vector<TraceEvent> takeCalls(uint64_t* dropped) {
    Queue& q = queue();
    // Clears the wake before taking the events. The other way round, an event queued in between
    // could have its wake swallowed and sit unannounced; this way the worst case is a wake that
    // finds nothing.
    uint64_t count;
    (void)!read(q.wake, &count, sizeof count);
    std::lock_guard<std::mutex> lock(q.mutex);
    std::vector<TraceEvent> out(std::make_move_iterator(q.events.begin()),
                                std::make_move_iterator(q.events.end()));
    q.events.clear();
    *dropped = q.dropped;
    q.dropped = 0;
    return out;
}

int traceWakeFd() { return queue().wake; }

void setReply(TraceEvent* e, binder_status_t status, const AParcel* reply) {
    e->status = status;
    if (status != STATUS_OK || reply == nullptr) return;
    e->replySize = uint32_t(reply->data.size());
    if (e->oneway || e->code < FIRST_CALL_TRANSACTION || e->code > LAST_CALL_TRANSACTION) return;
    // Read from the start and put back where it was: the reply is still to be read or sent.
    const size_t position = reply->pos;
    reply->pos = 0;
    AStatus* header = nullptr;
    if (AParcel_readStatusHeader(reply, &header) == STATUS_OK) {
        e->exception = header->exception;
        e->exceptionCode = header->code;
        AStatus_delete(header);
    }
    reply->pos = position;
}

// The pointer may lead into the event itself, so it must not outlive the event.
const char* descriptorOf(const TraceEvent& e) {
    return e.clazz ? e.clazz->descriptor.c_str() : e.descriptor.c_str();
}

const char* methodOf(const TraceEvent& e) {
    if (const char* name = methodName(e.clazz, e.code)) return name;
    switch (e.code) {
        case kPingTransaction: return "ping";
        case kDumpTransaction: return "dump";
        case kShellCommandTransaction: return "shellCommand";
        default: return nullptr;
    }
}

// The duration ends here, so call this once the call is over. With 3 links kept and 2 dropped, a
// two-way call has depth 5 and a one-way call 6.
TraceEvent callEvent(bool incoming, pid_t peer, const AIBinder* target, transaction_code_t code,
                     binder_flags_t flags, const CallChain& chain, int64_t startNs) {
    TraceEvent e;
    e.startNs = startNs;
    e.durationNs = monotonicNs() - startNs;
    e.incoming = incoming;
    e.caller = incoming ? peer : getpid();
    e.callee = incoming ? getpid() : peer;
    e.clazz = target->getClass();
    if (e.clazz == nullptr) e.descriptor = target->descriptor();
    e.code = code;
    e.oneway = (flags & FLAG_ONEWAY) != 0;
    // A one-way call's chain does not name its sender; its depth does count it.
    e.depth = chain.depth + chain.dropped + (e.oneway ? 1 : 0);
    e.chain = chain.id;
    e.tid = uint32_t(syscall(SYS_gettid));
    return e;
}

}  // namespace binder_host
