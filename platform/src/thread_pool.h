// The binder thread pool: the threads that serve calls arriving on data sockets the
// peers started. A thread waits on the pool's epoll for any such socket, serves calls
// on it while they keep coming, then gives it back to the epoll. The pool grows by one
// thread whenever none is left waiting, up to its maximum.
//
// Created with the runtime and never destroyed. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

class Session;
struct Connection;

class ThreadPool {
public:
    ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The device's operations: start, set the maximum (before the start only), ask,
    // join with the calling thread.
    void start() EXCLUDES(mutex_);
    [[nodiscard]] bool setMaxThreads(uint32_t count) EXCLUDES(mutex_);
    [[nodiscard]] bool started() const EXCLUDES(mutex_);
    void join() EXCLUDES(mutex_);

    // Serves the calls that arrive on `connection` of `session`, until stopServing
    // with the connection's watch id (stored in the connection).
    void serve(const std::shared_ptr<Session>& session, Connection* connection) EXCLUDES(mutex_);
    void stopServing(uint64_t id) EXCLUDES(mutex_);

    // The epoll that pool threads wait on: readable when a call waits for a thread.
    int epollFd() const { return epoll_.get(); }
    // What introspection shows of the pool.
    struct State {
        bool started;
        uint32_t maxThreads;
        uint32_t threadsStarted;  // by the pool itself, not counting joined threads
    };
    [[nodiscard]] State state() const EXCLUDES(mutex_);

    // Says once on standard error that a call waits for a pool nobody started.
    void warnIfNotStarted() EXCLUDES(mutex_);

private:
    struct Served {
        std::weak_ptr<Session> session;
        Connection* connection;
    };

    void loop() EXCLUDES(mutex_);
    void maybeSpawn() EXCLUDES(mutex_);

    const UniqueFd epoll_;

    mutable Mutex mutex_;
    bool started_ GUARDED_BY(mutex_) = false;
    uint32_t maxThreads_ GUARDED_BY(mutex_) = 15;
    // Threads the pool started itself.
    uint32_t threads_ GUARDED_BY(mutex_) = 0;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Served> served_ GUARDED_BY(mutex_);
    // Threads waiting for any connection; read without the lock on the hot path.
    std::atomic<uint32_t> idle_{0};
    std::atomic<bool> warned_{false};
};

}  // namespace binder_host
