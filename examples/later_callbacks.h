// The example service's worker thread: it reports onValues after invokeCmd has
// answered, as a device reports a measurement that finishes later.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One onValues to make later, and on which callback.
struct LaterReport {
    std::shared_ptr<aidl::vendor::pelk::hardware::transport::IInvokeCmdCB> callback;
    int32_t param = 0;
    std::vector<uint8_t> data1;
    std::vector<uint8_t> data2;
};

// Makes queued reports one after another, in order, on a thread of its own, from
// construction to destruction; reports still queued then are dropped.
//
// post may be called from any thread.
class LaterCallbacks {
  public:
    LaterCallbacks();
    ~LaterCallbacks();
    LaterCallbacks(const LaterCallbacks&) = delete;
    LaterCallbacks& operator=(const LaterCallbacks&) = delete;

    void post(LaterReport report);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<LaterReport> queue_;  // guarded by mutex_
    bool stopping_ = false;          // guarded by mutex_
    std::thread thread_;             // last: it starts once the rest is ready
};
