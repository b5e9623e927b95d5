/*
 * Runs posted tasks on one thread that sleeps on a condition variable until the queue fills or the
 * stop flag is set, and holds the mutex only around the queue, so a slow task never blocks post.
 */
#include "callback_worker.h"

namespace transportctl {

// thread_ is the last member, so everything run() touches is constructed before the thread starts.
CallbackWorker::CallbackWorker() : thread_([this] { run(); }) {}

CallbackWorker::~CallbackWorker() { (void)stop(); }

void CallbackWorker::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

size_t CallbackWorker::stop() {
    // Destroyed on return, so dropped tasks release their captures without the mutex held.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return dropped.size();
}

void CallbackWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // Released outside the lock: a task may hold the last reference to a proxy.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace transportctl
