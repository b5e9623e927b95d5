// The process-wide part of the runtime: the event thread that accepts sessions and
// reads control sockets, the binder thread pool that serves calls, the notifier thread
// that runs death recipients, and the table of published names.
//
// Created on first use and never destroyed: binder threads may still run while the
// process exits. All members are safe to call from any thread.
#pragma once

#include <binder/binder_status.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "binder.h"
#include "ref.h"
#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

class Session;
struct Connection;

class Runtime {
public:
    static Runtime& instance();

    // Publishing and finding names (the service directory is in settings).
    binder_exception_t publish(AIBinder* binder, const std::string& name);
    // The root object of the live publisher of `name`, or null at once.
    StrongRef connect(const std::string& name);

    // Sessions: the event thread reads the control socket; the pool serves `connection`.
    void adopt(const std::shared_ptr<Session>& session);
    void serveConnection(const std::shared_ptr<Session>& session, Connection* connection);
    // A live session by its id, or null.
    std::shared_ptr<Session> findSession(uint64_t id);

    // The thread pool.
    void startThreadPool();
    bool setMaxThreads(uint32_t count);
    bool threadPoolStarted() const;
    void joinThreadPool();

    // Has the event thread send `session`'s pending releases shortly.
    void flushLater(const std::shared_ptr<Session>& session);

    // Runs `task` on the notifier thread, in order.
    void post(std::function<void()> task);

private:
    Runtime();
    struct Listener;
    struct Watch;

    void eventLoop();
    // Starts the event thread unless it runs.
    void startEventThread() REQUIRES(mutex_);
    void poolLoop();
    void maybeSpawnPoolThread();
    void accept(Listener& listener);
    void finishSession(const std::shared_ptr<Session>& session);
    void notifierLoop();
    void warnNoPool();
    uint64_t watch(int epoll, int fd, uint32_t events, Watch entry);
    void unwatch(uint64_t id);

    const UniqueFd eventEpoll_;
    const UniqueFd wakeEvent_;  // wakes the event thread for a batch of releases
    const UniqueFd poolEpoll_;

    Mutex mutex_;
    uint64_t nextWatch_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Watch> watches_ GUARDED_BY(mutex_);
    std::map<std::string, std::unique_ptr<Listener>> listeners_ GUARDED_BY(mutex_);  // by path
    // Sessions this process opened, by socket path, with a weak reference to the root
    // proxy, so that looking a name up again gives the same proxy while it lives.
    struct ClientSession {
        std::weak_ptr<Session> session;
        WeakRef root;
    };
    std::map<std::string, ClientSession> clients_ GUARDED_BY(mutex_);
    std::unordered_map<uint64_t, std::weak_ptr<Session>> sessionsById_ GUARDED_BY(mutex_);
    bool eventThreadStarted_ GUARDED_BY(mutex_) = false;
    std::vector<std::weak_ptr<Session>> toFlush_ GUARDED_BY(mutex_);

    mutable Mutex poolMutex_;
    bool poolStarted_ GUARDED_BY(poolMutex_) = false;
    uint32_t maxThreads_ GUARDED_BY(poolMutex_) = 15;
    // Those the pool started itself.
    uint32_t poolThreads_ GUARDED_BY(poolMutex_) = 0;
    // Threads waiting for any connection; read without the lock on the hot path.
    std::atomic<uint32_t> idleThreads_{0};
    std::atomic<bool> warnedNoPool_{false};

    Mutex notifyMutex_;
    std::condition_variable notifyCv_;
    std::deque<std::function<void()>> notifications_ GUARDED_BY(notifyMutex_);
    bool notifierStarted_ GUARDED_BY(notifyMutex_) = false;
};

}  // namespace binder_host
