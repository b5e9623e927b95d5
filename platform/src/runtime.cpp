#include "runtime.h"

#include <vector>

#include "debug_socket.h"
#include "proxy.h"
#include "session.h"

namespace binder_host {

Runtime& Runtime::instance() {
    static Runtime* runtime = new Runtime;
    return *runtime;
}

Runtime::Runtime() {
    // The pool's epoll is readable while a call waits for a pool thread: the first
    // time, the event thread checks that the pool was started.
    events_.watchOnce(pool_.epollFd(), [this] { pool_.warnIfNotStarted(); });
    startIntrospection();
}

void Runtime::adopt(const std::shared_ptr<Session>& session) {
    if (uint64_t id = session->id()) {
        MutexLock lock(mutex_);
        // A peer cannot take over another session's id by announcing it.
        sessionsById_.emplace(id, session);
    }
    events_.watchSession(session, [this](const std::shared_ptr<Session>& ended) { finish(ended); });
}

std::shared_ptr<Session> Runtime::findSession(uint64_t id) {
    std::shared_ptr<Session> session;
    {
        MutexLock lock(mutex_);
        auto it = sessionsById_.find(id);
        if (it != sessionsById_.end()) session = it->second.lock();
    }
    return session && !session->dead() ? session : nullptr;
}

std::vector<std::shared_ptr<Session>> Runtime::sessions() {
    std::vector<std::shared_ptr<Session>> out;
    MutexLock lock(mutex_);
    for (const auto& entry : sessionsById_) {
        if (auto session = entry.second.lock()) out.push_back(std::move(session));
    }
    return out;
}

void Runtime::finish(const std::shared_ptr<Session>& session) {
    {
        MutexLock lock(mutex_);
        auto it = sessionsById_.find(session->id());
        if (it != sessionsById_.end() && it->second.lock() == session) sessionsById_.erase(it);
    }
    for (uint64_t id : session->watchIds()) pool_.stopServing(id);
    names_.ended(session);
    auto proxies = std::make_shared<std::vector<StrongRef>>(session->finish());
    if (proxies->empty()) return;
    notifier_.post([proxies] {
        for (StrongRef& proxy : *proxies) static_cast<ABpBinder*>(proxy.get())->notifyDeath();
        proxies->clear();
    });
}

}  // namespace binder_host
