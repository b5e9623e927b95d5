/*
 * Counts onValues calls under a mutex and wakes waiting threads, so a client can block until
 * enough have come, whichever threads deliver them.
 */
#include "values_callback.h"

#include <binder/binder_ibinder.h>

#include <cstdio>

ndk::ScopedStatus ValuesCallback::onValues(int32_t param, const std::vector<uint8_t>& data1,
                                           const std::vector<uint8_t>& data2) {
    const bool inside = std::this_thread::get_id() == caller_;
    std::printf("client: onValues(%d, %zu bytes, %zu bytes) from pid %d, %s\n", param,
                data1.size(), data2.size(), int(AIBinder_getCallingPid()),
                inside ? "inside the call, on the calling thread" : "later, on a binder thread");
    std::fflush(stdout);
    {
        // Counting under the mutex keeps a waiter from missing the wake-up between testing the
        // count and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        received_++;
    }
    arrived_.notify_all();
    return ndk::ScopedStatus(AStatus_newOk());
}

bool ValuesCallback::waitFor(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is never reset, so waitFor(2) returns true at once if two calls came earlier.
    return arrived_.wait_for(lock, timeout, [&] { return received_ >= count; });
}

int ValuesCallback::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}
