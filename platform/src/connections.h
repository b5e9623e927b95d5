// The data sockets of one session. Each is started by one side, which sends requests
// on it and reads their replies; the other side's thread pool serves it. The set owns
// every socket for the life of its session; those this process started wait in an idle
// list between calls.
//
// Safe to call from any thread; one thread at a time uses a Connection it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_buffer.h"
#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

struct Connection {
    explicit Connection(UniqueFd socket) : fd(std::move(socket)) {}
    UniqueFd fd;
    // Set for a socket the peer started: its id in the thread pool.
    std::atomic<uint64_t> watchId{0};
    ByteBuffer carry;            // bytes read past a frame
    std::vector<uint8_t> table;  // scratch for the binder table of frames sent on it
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
    mutable Mutex mutex_;
    bool closed_ GUARDED_BY(mutex_) = false;
    std::vector<std::unique_ptr<Connection>> all_ GUARDED_BY(mutex_);
    std::vector<Connection*> idle_ GUARDED_BY(mutex_);
};

}  // namespace binder_host
