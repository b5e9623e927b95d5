#include "connections.h"

#include <sys/socket.h>

namespace binder_host {

Connection* Connections::takeIdle() {
    MutexLock lock(mutex_);
    if (closed_ || idle_.empty()) return nullptr;
    Connection* c = idle_.back();
    idle_.pop_back();
    return c;
}

Connection* Connections::add(UniqueFd socket) {
    auto connection = std::make_unique<Connection>(std::move(socket));
    Connection* raw = connection.get();
    MutexLock lock(mutex_);
    if (closed_) return nullptr;
    all_.push_back(std::move(connection));
    return raw;
}

void Connections::giveBack(Connection* connection) {
    MutexLock lock(mutex_);
    if (!closed_) idle_.push_back(connection);
}

void Connections::drop(Connection* connection) {
    std::unique_ptr<Connection> dropped;  // closed after the lock
    MutexLock lock(mutex_);
    for (auto& c : all_) {
        if (c.get() != connection) continue;
        dropped = std::move(c);
        c = std::move(all_.back());
        all_.pop_back();
        return;
    }
}

void Connections::close() {
    MutexLock lock(mutex_);
    closed_ = true;
    for (auto& c : all_) shutdown(c->fd.get(), SHUT_RDWR);
    idle_.clear();
}

std::vector<uint64_t> Connections::watchIds() const {
    std::vector<uint64_t> ids;
    MutexLock lock(mutex_);
    for (auto& c : all_) {
        if (c->watchId) ids.push_back(c->watchId);
    }
    return ids;
}

}  // namespace binder_host
