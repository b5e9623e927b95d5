/*
 * Links a death recipient with the waiter as cookie; died, called by the runtime, sets a
 * mutex-guarded flag and wakes waitFor.
 */
#include "death_wait.h"

#include <chrono>

namespace pelk_fuzz {

DeathWait::DeathWait() : recipient_(AIBinder_DeathRecipient_new(died)) {}

DeathWait::~DeathWait() { AIBinder_DeathRecipient_delete(recipient_); }

void DeathWait::died(void* cookie) {
    auto* self = static_cast<DeathWait*>(cookie);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->dead_ = true;
    self->changed_.notify_all();
}

bool DeathWait::waitFor(AIBinder* proxy, int timeoutMs) {
    if (AIBinder_linkToDeath(proxy, recipient_, this) == STATUS_DEAD_OBJECT) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // Testing the flag catches a death reported before the wait began and ignores spurious
    // wake-ups.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return dead_; });
}

}  // namespace pelk_fuzz
