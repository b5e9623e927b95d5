// The event thread: one thread that waits on every control socket and listening socket
// of the process, reads control frames as they come, and sends release batches.
//
// Started on first use and never stopped. Safe to call from any thread; the callbacks
// of a watch run on the event thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

class Session;

class EventLoop {
public:
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Reads `session`'s control socket until the session ends, then calls `onEnd`
    // with it. The watch owns the session until then.
    void watchSession(const std::shared_ptr<Session>& session,
                      std::function<void(const std::shared_ptr<Session>&)> onEnd) EXCLUDES(mutex_);
    // Calls `onReadable` whenever `fd` can be read; for the life of the process.
    void watchReadable(int fd, std::function<void()> onReadable) EXCLUDES(mutex_);
    // Calls `onReadable` once, the first time `fd` can be read. Unlike the others,
    // this watch does not start the event thread: it waits for the first one that does.
    void watchOnce(int fd, std::function<void()> onReadable) EXCLUDES(mutex_);

    // Has `session`'s pending releases sent shortly, with every other session's in
    // the same batch.
    void flushLater(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);

    // True on the event thread, which must never wait for what only it can read.
    static bool onEventThread();

private:
    struct Watch {
        std::shared_ptr<Session> session;  // a control socket: its session, owned
        std::function<void(const std::shared_ptr<Session>&)> onEnd;
        std::function<void()> onReadable;  // any other socket
    };

    uint64_t add(int fd, uint32_t events, Watch watch, bool start = true) EXCLUDES(mutex_);
    void remove(uint64_t id) EXCLUDES(mutex_);
    void startThread() REQUIRES(mutex_);
    void run();
    void dispatch(uint64_t id) EXCLUDES(mutex_);
    void flushSessions() EXCLUDES(mutex_);

    const UniqueFd epoll_;
    const UniqueFd wake_;  // written when a batch of releases starts waiting

    Mutex mutex_;
    bool started_ GUARDED_BY(mutex_) = false;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Watch> watches_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Session>> toFlush_ GUARDED_BY(mutex_);

    // Event thread only: whether a batch waits, and when it goes.
    bool flushPending_ = false;
    std::chrono::steady_clock::time_point flushAt_;
};

}  // namespace binder_host
