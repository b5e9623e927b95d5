#include "notifier.h"

#include <thread>

namespace binder_host {

void Notifier::post(std::function<void()> task) {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!started_) {
        started_ = true;
        std::thread([this] { loop(); }).detach();
    }
    wake_.notify_one();
}

void Notifier::loop() {
    for (;;) {
        std::function<void()> task;
        {
            MutexLock lock(mutex_);
            while (tasks_.empty()) lock.wait(wake_);
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run and destroyed with no lock held: a task may let references go.
        task();
    }
}

}  // namespace binder_host
