#include "thread_activity.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sched.h>

#include <array>
#include <atomic>

#include "binder.h"

namespace binder_host {
namespace {

// Frames a record keeps; a deeper call still runs, unrecorded.
constexpr size_t kMaxFrames = 16;

// A lock held for a few stores or a copy of a few frames, never across a wait: a spin
// costs the owning thread one exchange and one store per change.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) sched_yield();
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// One thread's record. The owning thread writes frames under `lock`, the introspection
// thread copies them under the same lock; neither holds any other lock meanwhile. The
// owner ends a frame of an object with a class without the lock, by lowering `depth`: a
// copy that races it shows a call that has just ended, whose frame stays intact until
// the next one begins (under the lock). A frame without a class ends under the lock,
// since the copy reads its descriptor, which goes with the object.
struct ThreadRecord {
    SpinLock lock;
    uint32_t tid = 0;
    uint64_t token = 0;
    bool pool = false;
    std::atomic<size_t> depth{0};  // frames in use
    std::array<ActivityFrame, kMaxFrames> frames;
};

// The records of every live thread that ever made or served a call.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ThreadRecord>> records;  // guarded by mutex
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may outlive exit
    return *r;
}

// The current thread's record, registered on first use and withdrawn when it exits.
struct RecordHolder {
    std::shared_ptr<ThreadRecord> record = std::make_shared<ThreadRecord>();
    RecordHolder() {
        // The chain's own identity of the thread, so that links name the same thread.
        record->token = selfLink().token;
        record->tid = uint32_t(syscall(SYS_gettid));
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().records.push_back(record);
    }
    ~RecordHolder() {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto& all = registry().records;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == record) {
                all[i] = all.back();
                all.pop_back();
                break;
            }
        }
    }
};

// Set by the thread's first call of thisRecord; read on every call, without the guard
// of the holder's thread_local.
thread_local ThreadRecord* tRecord = nullptr;

ThreadRecord& makeRecord() {
    thread_local RecordHolder holder;
    tRecord = holder.record.get();
    return *tRecord;
}

ThreadRecord& thisRecord() { return tRecord ? *tRecord : makeRecord(); }

}  // namespace

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void markPoolThread() {
    ThreadRecord& r = thisRecord();
    std::lock_guard<SpinLock> lock(r.lock);
    r.pool = true;
}

ActivityScope::ActivityScope(ActivityFrame::Kind kind, pid_t peer, uint64_t object,
                             const AIBinder_Class* clazz, const char* descriptor,
                             transaction_code_t code, const CallChain& chain, int64_t sinceNs)
    : since_(sinceNs) {
    ThreadRecord& r = thisRecord();
    std::lock_guard<SpinLock> lock(r.lock);
    const size_t depth = r.depth.load(std::memory_order_relaxed);
    kept_ = depth < kMaxFrames;
    if (!kept_) return;
    ActivityFrame& f = r.frames[depth];
    f.kind = kind;
    f.peer = peer;
    f.object = object;
    f.clazz = clazz;
    f.descriptor = descriptor;
    f.code = code;
    f.sinceNs = since_;
    f.chain = chain.id;
    f.link = chain.depth > 0 ? chain.links[chain.depth - 1] : ChainLink{};
    f.depth = chain.depth + chain.dropped;
    f.warned = false;
    r.depth.store(depth + 1, std::memory_order_relaxed);
}

ActivityScope::~ActivityScope() {
    if (!kept_) return;
    ThreadRecord& r = *tRecord;
    const size_t depth = r.depth.load(std::memory_order_relaxed);
    if (r.frames[depth - 1].clazz == nullptr) {
        std::lock_guard<SpinLock> lock(r.lock);
        r.depth.store(depth - 1, std::memory_order_relaxed);
        return;
    }
    r.depth.store(depth - 1, std::memory_order_release);
}

std::vector<ThreadSnapshot> snapshotThreads(int64_t markWarnedOlderThan) {
    std::vector<std::shared_ptr<ThreadRecord>> records;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        records = registry().records;
    }
    std::vector<ThreadSnapshot> out;
    out.reserve(records.size());
    for (const auto& r : records) {
        ThreadSnapshot s;
        s.frames.reserve(kMaxFrames);  // nothing allocates while the owner may wait
        std::lock_guard<SpinLock> lock(r->lock);
        s.tid = r->tid;
        s.token = r->token;
        s.pool = r->pool;
        const size_t depth = r->depth.load(std::memory_order_acquire);
        for (size_t i = 0; i < depth; ++i) {
            ActivityFrame& f = r->frames[i];
            s.frames.push_back(f);
            if (f.clazz == nullptr) s.frames.back().descriptorCopy = f.descriptor;
            s.frames.back().descriptor = nullptr;  // not to be read once the lock is gone
            if (markWarnedOlderThan != 0 && f.kind == ActivityFrame::kWaiting &&
                f.sinceNs < markWarnedOlderThan) {
                f.warned = true;
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

const char* descriptorOf(const ActivityFrame& copy) {
    return copy.clazz ? copy.clazz->descriptor.c_str() : copy.descriptorCopy.c_str();
}

const char* methodName(const AIBinder_Class* clazz, transaction_code_t code) {
    if (clazz == nullptr) return nullptr;
    return AIBinder_Class_getFunctionName(const_cast<AIBinder_Class*>(clazz), code);
}

}  // namespace binder_host
