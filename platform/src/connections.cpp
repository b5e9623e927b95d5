/*
 * Lends a session's sockets to calls and takes them back. all_ owns each Connection from add until
 * drop or the end of the set, while the slots and idle_ hold bare pointers to idle ones. A call
 * gets its socket from takeIdle or add and returns it with giveBack, which tries the slots before
 * the locked list.
 */
#include "connections.h"

#include <sys/socket.h>

#include "counters.h"

namespace binder_host {

Connection* Connections::takeIdle() {
    if (closed_.load(std::memory_order_acquire)) return nullptr;
    const size_t first = counterShard();
    for (size_t i = 0; i < kIdleSlots; ++i) {
        IdleSlot& slot = slots_[(first + i) % kIdleSlots];
        if (slot.connection.load(std::memory_order_relaxed) == nullptr) continue;
        if (Connection* c = slot.connection.exchange(nullptr, std::memory_order_acquire)) return c;
    }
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
    if (closed_.load(std::memory_order_acquire)) return;
    const size_t first = counterShard();
    for (size_t i = 0; i < kIdleSlots; ++i) {
        IdleSlot& slot = slots_[(first + i) % kIdleSlots];
        // Set anew for each slot, since a failed exchange overwrites it with the pointer it found.
        Connection* empty = nullptr;
        if (slot.connection.load(std::memory_order_relaxed) != nullptr ||
            !slot.connection.compare_exchange_strong(empty, connection, std::memory_order_release,
                                                     std::memory_order_relaxed)) {
            continue;
        }
        // A close that came meanwhile may have emptied the slots already: keep none.
        if (closed_.load(std::memory_order_acquire)) clearSlots();
        return;
    }
    MutexLock lock(mutex_);
    if (!closed_) idle_.push_back(connection);
}

// The connection must not be idle: the slots and idle_ are not searched, and a pointer left there
// would dangle.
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
    {
        MutexLock lock(mutex_);
        // Set under the lock, so that a racing add either is in all_ for the loop below or sees
        // the flag and keeps nothing.
        closed_.store(true, std::memory_order_release);
        // Shut down but not closed: a thread may still be using the connection, and a closed
        // descriptor's number could be reused under it.
        for (auto& c : all_) shutdown(c->fd.get(), SHUT_RDWR);
        idle_.clear();
    }
    clearSlots();
}

void Connections::clearSlots() {
    for (IdleSlot& slot : slots_) slot.connection.store(nullptr, std::memory_order_release);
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
