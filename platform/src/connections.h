// The data sockets of one session. Each is started by one side, which sends requests
// on it and reads their replies; the other side's thread pool serves it. The set owns
// every socket for the life of its session; those this process started wait in an idle
// list between calls. The idle list is a row of slots, each on a cache line of its own,
// that a thread searches from the slot of its own shard: a thread that calls again takes
// back the socket it gave back, and threads calling one session at once touch no line in
// common and take no lock. Idle sockets past the slots wait in a list under the mutex.
//
// Safe to call from any thread; one thread at a time uses a Connection it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_buffer.h"
#include "shared_region.h"
#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

struct Connection {
    explicit Connection(UniqueFd socket) : fd(std::move(socket)) {}
    UniqueFd fd;
    // Set for a socket the peer started: its id in the thread pool.
    std::atomic<uint64_t> watchId{0};
    // Counts the times a pool thread gave the socket back to the pool's epoll; the
    // thread that takes it next reads it first. The kernel orders the two threads'
    // uses of the socket's state, but only this pair shows that order to the language
    // and to the race detector.
    std::atomic<uint32_t> givenBack{0};
    ByteBuffer carry;            // bytes read past a frame
    std::vector<uint8_t> table;  // scratch for the binder table of frames sent on it
    // Large parcels' bytes, both ways, once either side has made it (call_frames.h).
    SharedRegion region;
    // A socket of one nested call, handed along its chain (hand_off.cpp): when it
    // closes, only that call is lost.
    bool handedOff = false;
};

class Connections {
public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // A socket this process started that no call uses, or null.
    [[nodiscard]] Connection* takeIdle() EXCLUDES(mutex_);
    // Keeps a new socket; null (and the socket closed) once the set is closed.
    [[nodiscard]] Connection* add(UniqueFd socket) EXCLUDES(mutex_);
    // The call on a socket this process started is over.
    void giveBack(Connection* connection) EXCLUDES(mutex_);
    // Closes a socket that served one call only.
    void drop(Connection* connection) EXCLUDES(mutex_);
    // Wakes every read blocked on the sockets and keeps none idle; later add and
    // takeIdle give null. The sockets themselves stay until the set goes.
    void close() EXCLUDES(mutex_);
    // The thread-pool ids of the sockets the peer started.
    [[nodiscard]] std::vector<uint64_t> watchIds() const EXCLUDES(mutex_);

private:
    static constexpr size_t kIdleSlots = 16;
    struct alignas(64) IdleSlot {
        std::atomic<Connection*> connection{nullptr};
    };

    // Empties every idle slot (after close).
    void clearSlots();

    mutable Mutex mutex_;
    // Written under the mutex, read without it.
    std::atomic<bool> closed_{false};
    std::vector<std::unique_ptr<Connection>> all_ GUARDED_BY(mutex_);
    IdleSlot slots_[kIdleSlots];
    std::vector<Connection*> idle_ GUARDED_BY(mutex_);  // past the slots
};

}  // namespace binder_host
