// The example service's worker thread, which reports onValues after a call was answered.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace transportctl {

// Runs posted tasks one after another, in order, on a thread of its own, from
// construction until stop().
//
// post and stop may be called from any thread except the worker's own.
class CallbackWorker {
  public:
    CallbackWorker();
    // Stops the worker.
    ~CallbackWorker();
    CallbackWorker(const CallbackWorker&) = delete;
    CallbackWorker& operator=(const CallbackWorker&) = delete;

    // Queues `task`; after stop() it is dropped.
    void post(std::function<void()> task);
    // Lets the running task finish, drops the queued ones and joins the thread.
    // Returns how many were dropped; later calls return 0.
    size_t stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;  // guarded by mutex_
    bool stopping_ = false;                    // guarded by mutex_
    std::thread thread_;
};

}  // namespace transportctl
