#include "later_callbacks.h"

#include <cstdio>

#include "status_text.h"

LaterCallbacks::LaterCallbacks() : thread_([this] { run(); }) {}

LaterCallbacks::~LaterCallbacks() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LaterCallbacks::post(LaterReport report) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(report));
    }
    wake_.notify_one();
}

void LaterCallbacks::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        LaterReport report = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // [guide later-callback]
        // Outside any call: the client must have started its own thread pool to
        // receive this. If it has gone, the status says dead object (-32).
        ndk::ScopedStatus status =
                report.callback->onValues(report.param, report.data1, report.data2);
        std::printf("service: onValues from the worker -> %s\n",
                    describeStatus(status.get()).c_str());
        // [/guide later-callback]
        std::fflush(stdout);
        // Dropped outside the lock: it may be the last reference to the client's proxy.
        report = LaterReport{};
        lock.lock();
    }
}
