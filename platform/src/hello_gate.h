// Whether a session's peer has said hello yet. The event thread reads the hello; a
// thread that is handed a call from that peer along a call chain may get there first,
// and must not answer before it knows the peer's limits. Safe to call from any thread.
#pragma once

#include <condition_variable>

#include "thread_safety.h"

namespace binder_host {

class HelloGate {
public:
    // The peer's hello has been read and accepted.
    void open() EXCLUDES(mutex_) { settle(kOpen); }
    // The session ended; a gate still shut stays shut.
    void close() EXCLUDES(mutex_) { settle(kClosed); }
    // Waits until the gate opens (true) or the session ends first (false).
    [[nodiscard]] bool wait() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        while (state_ == kShut) lock.wait(settled_);
        return state_ == kOpen;
    }

private:
    enum State { kShut, kOpen, kClosed };
    void settle(State state) EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            if (state_ != kShut) return;
            state_ = state;
        }
        settled_.notify_all();
    }

    Mutex mutex_;
    std::condition_variable settled_;
    State state_ GUARDED_BY(mutex_) = kShut;
};

}  // namespace binder_host
