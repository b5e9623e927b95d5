#include "death_watch.h"

// [guide death]
DeathWatch::DeathWatch(const ndk::SpAIBinder& binder)
    : recipient_(AIBinder_DeathRecipient_new(&DeathWatch::onDied)),
      // The cookie is this object, which outlives the link: the destructor deletes
      // the recipient, which unlinks it, before anything else goes.
      linked_(AIBinder_linkToDeath(binder.get(), recipient_, this)) {}

DeathWatch::~DeathWatch() { AIBinder_DeathRecipient_delete(recipient_); }

void DeathWatch::onDied(void* cookie) {
    auto* watch = static_cast<DeathWatch*>(cookie);
    {
        std::lock_guard<std::mutex> lock(watch->mutex_);
        watch->dead_ = true;
    }
    watch->died_.notify_all();
}
// [/guide death]

bool DeathWatch::waitForDeath(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return died_.wait_for(lock, timeout, [this] { return dead_; });
}
