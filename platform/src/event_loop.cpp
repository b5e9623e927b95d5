/*
 * A single detached thread blocks in epoll_wait and turns each ready descriptor into a callback or
 * a session's control read. Each watch has an id that travels in the epoll event and is looked up
 * in watches_ when it fires, so an event whose watch has gone is ignored. A second path goes
 * through an eventfd: it gathers sessions with releases waiting and flushes them together about 2
 * ms later. mutex_ guards what callers share with the thread and is let go before a callback, a
 * control read or a flush runs.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "new_epoll.h"
#include "session.h"

namespace binder_host {
namespace {

// Watch ids are handed out from 1 upwards, so 0 in an event can only mean the eventfd.
constexpr uint64_t kWakeWatch = 0;  // releases are waiting for their batch
constexpr int kReleaseBatchMs = 2;
thread_local bool tEventThread = false;

}  // namespace

EventLoop::EventLoop() : epoll_(newEpoll()), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeWatch;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
}

void EventLoop::watchSession(const std::shared_ptr<Session>& session,
                             std::function<void(const std::shared_ptr<Session>&)> onEnd) {
    add(session->controlFd(), EPOLLIN, Watch{session, std::move(onEnd), nullptr});
}

void EventLoop::watchReadable(int fd, std::function<void()> onReadable) {
    add(fd, EPOLLIN, Watch{nullptr, nullptr, std::move(onReadable)});
}

void EventLoop::watchOnce(int fd, std::function<void()> onReadable) {
    add(fd, EPOLLIN | EPOLLONESHOT, Watch{nullptr, nullptr, std::move(onReadable)}, false);
}

void EventLoop::flushLater(const std::shared_ptr<Session>& session) {
    bool wake;
    {
        MutexLock lock(mutex_);
        // Only the push that finds the list empty has to wake the thread; later ones join the
        // batch already on its way.
        wake = toFlush_.empty();
        toFlush_.push_back(session);
        startThread();
    }
    if (wake) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
}

uint64_t EventLoop::add(int fd, uint32_t events, Watch watch, bool start) {
    uint64_t id;
    {
        MutexLock lock(mutex_);
        id = nextId_++;
        // Stored before the descriptor goes into epoll: a running thread may get the event at
        // once, and would drop it if it found no entry.
        watches_.emplace(id, std::move(watch));
        if (start) startThread();
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
    return id;
}

void EventLoop::remove(uint64_t id) {
    // The entry may hold its session's last owner: it goes after the lock.
    Watch gone;
    MutexLock lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    gone = std::move(it->second);
    watches_.erase(it);
}

void EventLoop::startThread() {
    if (started_) return;
    started_ = true;
    // Detached because run() never returns, so this object has to last as long as the process.
    std::thread([this] { run(); }).detach();
}

bool EventLoop::onEventThread() { return tEventThread; }

void EventLoop::run() {
    tEventThread = true;
    epoll_event events[16];
    for (;;) {
        int timeout = -1;
        if (flushPending_) {
            // Rounded up: rounded down, the last fraction of a millisecond would be
            // waited with a timeout of 0, spinning.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    flushAt_ - std::chrono::steady_clock::now());
            timeout = int(std::max<int64_t>(left.count(), 0));
        }
        int n = epoll_wait(epoll_.get(), events, 16, timeout);
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id != kWakeWatch) {
                dispatch(id);
                continue;
            }
            uint64_t count;
            (void)!read(wake_.get(), &count, sizeof count);
            if (!flushPending_) {
                flushPending_ = true;
                flushAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseBatchMs);
            }
        }
        if (flushPending_ && std::chrono::steady_clock::now() >= flushAt_) {
            flushPending_ = false;
            flushSessions();
        }
    }
}

void EventLoop::dispatch(uint64_t id) {
    Watch entry;
    {
        MutexLock lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        // Copied rather than moved, so that the entry stays for later events and the session stays
        // alive after remove() below.
        entry = it->second;
    }
    if (!entry.session) {
        entry.onReadable();
        return;
    }
    if (entry.session->readControl()) return;
    // The session has ended. Its descriptor leaves epoll while the copy still owns the session,
    // and onEnd comes last, when no watch is left.
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, entry.session->controlFd(), nullptr);
    remove(id);
    entry.onEnd(entry.session);
}

void EventLoop::flushSessions() {
    std::vector<std::weak_ptr<Session>> sessions;
    {
        MutexLock lock(mutex_);
        // Swapping leaves an empty list, so a flushLater made while these sessions are flushed
        // wakes the thread for a new batch.
        sessions.swap(toFlush_);
    }
    for (auto& weak : sessions) {
        if (auto session = weak.lock()) session->flushReleases();
    }
}

}  // namespace binder_host
