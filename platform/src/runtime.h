// The process-wide part of the runtime, one room per concern: the event thread that
// reads control sockets (event_loop.h), the binder thread pool that serves calls
// (thread_pool.h), the notifier thread that runs death recipients (notifier.h), the
// names this process publishes and opens (names.h), and the live sessions by id.
//
// Created on first use and never destroyed: binder threads may still run while the
// process exits. All members are safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "event_loop.h"
#include "names.h"
#include "notifier.h"
#include "thread_pool.h"
#include "thread_safety.h"

namespace binder_host {

class Session;
struct Connection;

class Runtime {
public:
    static Runtime& instance();

    EventLoop& events() { return events_; }
    ThreadPool& pool() { return pool_; }
    Notifier& notifier() { return notifier_; }
    Names& names() { return names_; }

    // A new session, after its hello: the event thread reads its control socket until
    // it ends, and it can be found by its id (when it has one) meanwhile.
    void adopt(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);
    // A live session by its id, or null.
    [[nodiscard]] std::shared_ptr<Session> findSession(uint64_t id) EXCLUDES(mutex_);

    // The live sessions, for introspection.
    [[nodiscard]] std::vector<std::shared_ptr<Session>> sessions() EXCLUDES(mutex_);

    // What sessions ask of the rooms above.
    void serveConnection(const std::shared_ptr<Session>& session, Connection* connection) {
        pool_.serve(session, connection);
    }
    void flushLater(const std::shared_ptr<Session>& session) { events_.flushLater(session); }

private:
    Runtime();
    // On the event thread, once `session` has ended: forgets it, stops serving its
    // sockets and has the death recipients of its proxies run.
    void finish(const std::shared_ptr<Session>& session) EXCLUDES(mutex_);

    EventLoop events_;
    ThreadPool pool_;
    Notifier notifier_;
    Names names_;

    Mutex mutex_;
    std::unordered_map<uint64_t, std::weak_ptr<Session>> sessionsById_ GUARDED_BY(mutex_);
};

}  // namespace binder_host
