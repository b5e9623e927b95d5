// The promotions of weak references that a session has asked its peer for and waits
// to hear about: each under a token of its own, answered from the control socket by
// the event thread, or given up when the session ends.
//
// Safe to call from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <unordered_map>

#include "thread_safety.h"

namespace binder_host {

class PendingPromotions {
public:
    // The token for a promotion of the peer's `handle` about to be asked; 0 once closed.
    [[nodiscard]] uint64_t start(uint64_t handle) EXCLUDES(mutex_);
    // Waits for the answer to `token`: true when the peer counted one more strong
    // reference for this process, false when the object is gone or the session ended.
    [[nodiscard]] bool wait(uint64_t token) EXCLUDES(mutex_);
    // The peer's answer. False when no promotion of `handle` waits under `token`.
    [[nodiscard]] bool answer(uint64_t token, uint64_t handle, bool promoted) EXCLUDES(mutex_);
    // Ends every wait with false, and every later start with 0.
    void close() EXCLUDES(mutex_);

private:
    enum class State { kAsked, kPromoted, kRefused };
    struct Pending {
        uint64_t handle;
        State state;
    };

    Mutex mutex_;
    std::condition_variable answered_;
    bool closed_ GUARDED_BY(mutex_) = false;
    uint64_t nextToken_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Pending> pending_ GUARDED_BY(mutex_);
};

}  // namespace binder_host
