#include "control_writer.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame_io.h"
#include "settings.h"

namespace binder_host {
namespace {

// One sendmsg without waiting of `size` bytes with `fds`: the bytes sent, 0 when the
// socket takes none now, -1 when it failed.
ssize_t sendNow(int fd, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount) {
    iovec iov{const_cast<uint8_t*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    attachFds(msg, control, fds, fdCount);
    for (;;) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace

ControlWriter::Outcome ControlWriter::send(int fd, const wire::FrameHeader& header,
                                          const uint8_t* body, size_t bodySize,
                                          const uint8_t* table, size_t tableSize, const int* fds,
                                          int fdCount) {
    MutexLock lock(mutex_);
    const size_t size = sizeof header + bodySize + tableSize;
    if (queued_.size() - head_ + size > kMaxQueued) return Outcome::kStuck;
    if (queued_.size() == head_) {
        queued_.clear();
        head_ = 0;
        stuckSince_ = std::chrono::steady_clock::now();
    } else if (head_ >= kMaxQueued) {
        // What has gone out makes room.
        queued_.erase(queued_.begin(), queued_.begin() + ptrdiff_t(head_));
        for (Attached& a : attached_) a.offset -= head_;
        head_ = 0;
    }
    const size_t at = queued_.size();
    queued_.resize(at + size);
    memcpy(queued_.data() + at, &header, sizeof header);
    if (bodySize) memcpy(queued_.data() + at + sizeof header, body, bodySize);
    if (tableSize) memcpy(queued_.data() + at + sizeof header + bodySize, table, tableSize);
    if (fdCount > 0) {
        // Copies: the caller's descriptors may close before the frame goes out.
        Attached attached{at, {}};
        for (int i = 0; i < fdCount; ++i) {
            attached.fds.emplace_back(fcntl(fds[i], F_DUPFD_CLOEXEC, 0));
            if (!attached.fds.back().valid()) {
                // The frame does not go without its descriptors.
                queued_.resize(at);
                return Outcome::kFailed;
            }
        }
        attached_.push_back(std::move(attached));
    }
    return drainLocked(fd);
}

ControlWriter::Outcome ControlWriter::drain(int fd) {
    MutexLock lock(mutex_);
    return drainLocked(fd);
}

ControlWriter::Outcome ControlWriter::drainLocked(int fd) {
    while (head_ < queued_.size()) {
        // Descriptors ride on the first byte of their frame: a send stops short of the
        // next frame that has some, and carries them when it starts there.
        size_t end = queued_.size();
        std::vector<int> fds;
        if (!attached_.empty()) {
            if (attached_.front().offset == head_) {
                for (const UniqueFd& f : attached_.front().fds) fds.push_back(f.get());
                if (attached_.size() > 1) end = attached_[1].offset;
            } else {
                end = attached_.front().offset;
            }
        }
        ssize_t n = sendNow(fd, queued_.data() + head_, end - head_, fds.data(), fds.size());
        if (n < 0) return Outcome::kFailed;
        if (n == 0) {
            const auto stall = std::chrono::milliseconds(stallTimeoutMs());
            return std::chrono::steady_clock::now() - stuckSince_ > stall ? Outcome::kStuck
                                                                           : Outcome::kWaiting;
        }
        if (!fds.empty()) attached_.erase(attached_.begin());
        head_ += size_t(n);
        stuckSince_ = std::chrono::steady_clock::now();
    }
    queued_.clear();
    head_ = 0;
    return Outcome::kSent;
}

}  // namespace binder_host
