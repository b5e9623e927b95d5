// Waiting for a proxy's session to end, through the runtime's own death notification.
// One waiter per object; any thread.
#pragma once

#include <binder/binder_ibinder.h>

#include <condition_variable>
#include <mutex>

namespace pelk_fuzz {

class DeathWait {
  public:
    DeathWait();
    ~DeathWait();
    DeathWait(const DeathWait&) = delete;
    DeathWait& operator=(const DeathWait&) = delete;

    // True when `proxy` is dead by `timeoutMs`: its death recipient ran, or it was dead
    // already when the wait began.
    bool waitFor(AIBinder* proxy, int timeoutMs);

  private:
    static void died(void* cookie);

    AIBinder_DeathRecipient* recipient_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool dead_ = false;  // guarded by mutex_
};

}  // namespace pelk_fuzz
