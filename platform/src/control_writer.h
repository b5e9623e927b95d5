// What goes out on one control socket, without ever waiting for the peer to read: a
// frame the socket does not take at once waits in a queue of bounded size and goes on
// the next write or when the event thread drains the queue. A peer that lets the queue
// fill, or leaves it undrained beyond the stall bound, does not read its control socket.
//
// Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_buffer.h"
#include "thread_safety.h"
#include "unique_fd.h"
#include "wire.h"

namespace binder_host {

class ControlWriter {
public:
    enum class Outcome {
        kSent,     // everything went out
        kWaiting,  // some of it waits in the queue
        kStuck,    // the queue is full, or has not moved within the stall bound
        kFailed,   // the socket failed: the peer is gone
    };

    // Sends one frame (header, body, table) with `fds`, behind whatever waits.
    Outcome send(int fd, const wire::FrameHeader& header, const uint8_t* body, size_t bodySize,
                const uint8_t* table, size_t tableSize, const int* fds, int fdCount)
            EXCLUDES(mutex_);
    // Sends what waits, as far as the socket takes it.
    Outcome drain(int fd) EXCLUDES(mutex_);

    // The most that may wait.
    static constexpr size_t kMaxQueued = 1024 * 1024;

private:
    // Descriptors that go with the byte at `offset` of the queue.
    struct Attached {
        size_t offset;
        std::vector<UniqueFd> fds;
    };

    Outcome drainLocked(int fd) REQUIRES(mutex_);

    Mutex mutex_;
    ByteBuffer queued_ GUARDED_BY(mutex_);
    size_t head_ GUARDED_BY(mutex_) = 0;  // bytes of queued_ already sent
    std::vector<Attached> attached_ GUARDED_BY(mutex_);
    // Since when the queue has waited without a byte going out.
    std::chrono::steady_clock::time_point stuckSince_ GUARDED_BY(mutex_);
};

}  // namespace binder_host
