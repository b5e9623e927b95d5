// A death recipient linked to one remote binder, and a way to wait for its call.
#pragma once

#include <binder/binder_ibinder.h>
#include <binder/binder_auto_utils.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Links itself to the binder at construction (`linked` says whether that worked) and
// unlinks at destruction. The platform calls it once, on one of its threads, when the
// binder's process dies or the connection to it breaks.
//
// Safe to use from any thread.
class DeathWatch {
  public:
    explicit DeathWatch(const ndk::SpAIBinder& binder);
    ~DeathWatch();
    DeathWatch(const DeathWatch&) = delete;
    DeathWatch& operator=(const DeathWatch&) = delete;

    binder_status_t linked() const { return linked_; }
    // Waits up to `timeout` for the death; false if it did not come.
    bool waitForDeath(std::chrono::milliseconds timeout);

  private:
    static void onDied(void* cookie);

    std::mutex mutex_;
    std::condition_variable died_;
    bool dead_ = false;  // guarded by mutex_
    AIBinder_DeathRecipient* recipient_;
    binder_status_t linked_;
};
