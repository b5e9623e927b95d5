#include "thread_pool.h"

#include <binder/binder_process.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime.h"
#include "new_epoll.h"
#include "session.h"
#include "settings.h"
#include "thread_activity.h"

namespace binder_host {
namespace {

// How long a pool thread waits on a connection for the next call before it leaves it
// to the shared epoll.
constexpr suseconds_t kLingerMicroseconds = 10000;

}  // namespace

ThreadPool::ThreadPool() : epoll_(newEpoll()) {}

void ThreadPool::start() {
    {
        MutexLock lock(mutex_);
        if (started_) return;
        started_ = true;
        ++threads_;
    }
    std::thread([this] { loop(); }).detach();
}

bool ThreadPool::setMaxThreads(uint32_t count) {
    MutexLock lock(mutex_);
    if (started_) return false;
    maxThreads_ = count;
    return true;
}

bool ThreadPool::started() const {
    MutexLock lock(mutex_);
    return started_;
}

ThreadPool::State ThreadPool::state() const {
    MutexLock lock(mutex_);
    return State{started_, maxThreads_, threads_};
}

void ThreadPool::join() {
    {
        MutexLock lock(mutex_);
        started_ = true;
    }
    loop();
}

void ThreadPool::serve(const std::shared_ptr<Session>& session, Connection* connection) {
    // The id is known only after the entry exists; the connection learns it before any
    // pool thread can serve it, since the socket is armed last.
    uint64_t id;
    {
        MutexLock lock(mutex_);
        id = nextId_++;
        served_.emplace(id, Served{session, connection});
    }
    connection->watchId.store(id);
    timeval linger{0, kLingerMicroseconds};
    setsockopt(connection->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
    // A reply the peer leaves unread holds its thread this long at most.
    const uint32_t stall = stallTimeoutMs();
    timeval unread{time_t(stall / 1000), suseconds_t(stall % 1000) * 1000};
    setsockopt(connection->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &unread, sizeof unread);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection->fd.get(), &ev);
}

void ThreadPool::stopServing(uint64_t id) {
    MutexLock lock(mutex_);
    served_.erase(id);
}

void ThreadPool::warnIfNotStarted() {
    if (started() || warned_.exchange(true)) return;
    fprintf(stderr,
            "binder: pid %d has a call from another process waiting, but never started its "
            "binder thread pool (ABinderProcess_startThreadPool); the call waits until it "
            "does\n",
            int(getpid()));
}

void ThreadPool::maybeSpawn() {
    if (idle_.load(std::memory_order_relaxed) > 0) return;
    {
        MutexLock lock(mutex_);
        if (idle_.load(std::memory_order_relaxed) > 0 || threads_ >= maxThreads_) return;
        ++threads_;
    }
    std::thread([this] { loop(); }).detach();
}

void ThreadPool::loop() {
    markPoolThread();
    for (;;) {
        idle_.fetch_add(1, std::memory_order_relaxed);
        epoll_event ev;
        int n = epoll_wait(epoll_.get(), &ev, 1, -1);
        idle_.fetch_sub(1, std::memory_order_relaxed);
        if (n <= 0) continue;
        // Another call may arrive while this one is served.
        maybeSpawn();
        std::shared_ptr<Session> session;
        Connection* connection = nullptr;
        // epoll_event is packed: its id is copied out, since binding find's reference to
        // the member itself would be a misaligned access.
        const uint64_t id = ev.data.u64;
        {
            MutexLock lock(mutex_);
            auto it = served_.find(id);
            if (it == served_.end()) continue;
            session = it->second.session.lock();
            connection = it->second.connection;
        }
        if (!session) continue;
        (void)connection->givenBack.load(std::memory_order_acquire);
        // The thread stays with the connection while calls keep coming, as a thread
        // of a ping-pong would: the next request wakes exactly this thread, with no
        // trip through the shared epoll. Another thread waits for the rest meanwhile.
        Session::Served served = session->serveOne(connection, false);
        while (served == Session::Served::kCall) {
            maybeSpawn();
            served = session->serveOne(connection, true);
        }
        if (served == Session::Served::kIdle) {
            connection->givenBack.fetch_add(1, std::memory_order_release);
            ev.events = EPOLLIN | EPOLLONESHOT;
            epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection->fd.get(), &ev);
        }
    }
}

}  // namespace binder_host

using binder_host::Runtime;

void ABinderProcess_startThreadPool() { Runtime::instance().pool().start(); }

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return Runtime::instance().pool().setMaxThreads(numThreads);
}

bool ABinderProcess_isThreadPoolStarted() { return Runtime::instance().pool().started(); }

void ABinderProcess_joinThreadPool() { Runtime::instance().pool().join(); }
