// The notifier thread: runs death recipients, and any other task that must not run on
// the thread that found the need for it (the event thread, which must go on reading).
//
// Started on the first task and never stopped. Safe to call from any thread; tasks
// run one at a time, in the order posted, with no runtime mutex held.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>

#include "thread_safety.h"

namespace binder_host {

class Notifier {
public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void post(std::function<void()> task) EXCLUDES(mutex_);

private:
    void loop() EXCLUDES(mutex_);

    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
};

}  // namespace binder_host
