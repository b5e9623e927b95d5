// The client's callback: counts the onValues it receives and lets the client wait for
// them.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// onValues prints what it received and on which thread: the client's own calling
// thread (inside invokeCmd) or one of its binder threads (a call from the service's
// worker).
//
// Safe to call from any thread.
class ValuesCallback : public aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB {
  public:
    // `caller` is the thread that calls invokeCmd.
    explicit ValuesCallback(std::thread::id caller) : caller_(caller) {}

    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override;

    // Waits up to `timeout` until `count` onValues have arrived; false if they did not.
    bool waitFor(int count, std::chrono::milliseconds timeout);
    int received();

  private:
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int received_ = 0;  // guarded by mutex_
};
