/*
 * Lets a thread ask the peer for a promotion and block until it is answered or the session closes:
 * start() gives a token, wait() sleeps on it, and answer() or close() settles it.
 */
#include "promotions.h"

namespace binder_host {

// Zero means closed, and such a token must not be passed to wait(), which expects an entry.
uint64_t PendingPromotions::start(uint64_t handle) {
    MutexLock lock(mutex_);
    if (closed_) return 0;
    uint64_t token = nextToken_++;
    pending_.emplace(token, Pending{handle, State::kAsked});
    return token;
}

bool PendingPromotions::wait(uint64_t token) {
    MutexLock lock(mutex_);
    auto it = pending_.find(token);
    while (it->second.state == State::kAsked) {
        lock.wait(answered_);
        // Looked up again because other threads may change the map while the lock is released.
        it = pending_.find(token);
    }
    const bool promoted = it->second.state == State::kPromoted;
    pending_.erase(it);
    return promoted;
}

bool PendingPromotions::answer(uint64_t token, uint64_t handle, bool promoted) {
    MutexLock lock(mutex_);
    auto it = pending_.find(token);
    if (it == pending_.end() || it->second.handle != handle || it->second.state != State::kAsked) {
        // Answers that come after the end are not the peer's fault.
        return closed_;
    }
    it->second.state = promoted ? State::kPromoted : State::kRefused;
    answered_.notify_all();
    return true;
}

void PendingPromotions::close() {
    MutexLock lock(mutex_);
    closed_ = true;
    for (auto& [token, pending] : pending_) {
        // Only unanswered requests become refused; a promotion already granted still reaches its
        // waiter.
        if (pending.state == State::kAsked) pending.state = State::kRefused;
    }
    answered_.notify_all();
}

}  // namespace binder_host
