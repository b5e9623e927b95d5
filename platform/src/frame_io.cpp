/*
 * Moves frames over stream sockets with recvmsg and sendmsg, with descriptors carried as ancillary
 * data. There are two ways to read: readFrame blocks until one whole frame is in and leaves
 * surplus bytes in `carry`, while ControlReader piles up whatever has come without waiting and
 * cuts frames out of the pile. Both get their bytes from receiveSome and pass the header through
 * checkHeader before using the sizes in it. Since a stream has no frame borders, reads and writes
 * alike must cope with a frame arriving or leaving in pieces.
 */
#include "frame_io.h"

#include "settings.h"
#include "thread_caches.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace binder_host {
namespace {

// Least room offered to the body in the first read, so that a small frame can come whole in one
// receive.
constexpr size_t kInitialBody = 4096;

// When a frame began to arrive, and whether it has been left unfinished too long.
class StallClock {
public:
    explicit StallClock(bool begun) {
        if (begun) this->begun();
    }
    void begun() {
        // Only the first call sets the start: the time runs from the frame's first bytes, not from
        // its latest.
        if (!started_) start_ = std::chrono::steady_clock::now();
        started_ = true;
    }
    // Asked when a read timed out; `begun`: part of the frame has come.
    bool over(bool begun) {
        if (begun) this->begun();
        // While nothing of the frame has come the answer is false, however long the wait has been.
        return started_ && std::chrono::steady_clock::now() - start_ >
                                   std::chrono::milliseconds(stallTimeoutMs());
    }
    static Result why() {
        return Result::violation("a frame left unfinished longer than PELK_BINDER_STALL_TIMEOUT_MS");
    }

private:
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

ssize_t receiveSome(int fd, iovec* iov, int iovCount, std::vector<UniqueFd>& fds, int flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(iovCount);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    // After a failed read the control buffer holds nothing received.
    if (n <= 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the control header too. With three 4-byte descriptors it is
        // CMSG_LEN(12), and the 12 bytes left after the subtraction give 3.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* received = reinterpret_cast<const int*>(CMSG_DATA(c));
        for (size_t i = 0; i < count; ++i) {
            int one;
            // Copied bytewise because CMSG_DATA is not guaranteed to be aligned for an int.
            memcpy(&one, received + i, sizeof one);
            fds.emplace_back(one);
        }
    }
    // Descriptors beyond the buffer were closed by the kernel; the count check catches it.
    if (msg.msg_flags & MSG_CTRUNC) fds.emplace_back(-1);
    return n;
}

Result checkHeader(const wire::FrameHeader& h, uint32_t maxData) {
    if (h.dataSize > h.size) return Result::violation("data larger than its frame");
    if (h.dataSize > maxData) return Result::violation("frame larger than the maximum transaction size");
    // Cannot wrap, as dataSize was just found to be no larger than size. A size of 100 with 60
    // bytes of data leaves a table of 40.
    uint32_t table = h.size - h.dataSize;
    if (table > wire::kMaxTable) return Result::violation("binder table too large");
    if (h.objectCount > wire::kMaxObjects) return Result::violation("too many binders");
    // The table may be longer than its entries need, but never shorter, so each counted entry lies
    // within the frame.
    if (table < uint32_t(h.objectCount) * sizeof(wire::ObjectEntry)) {
        return Result::violation("binder table cut short");
    }
    if (h.fdCount > wire::kMaxFds) return Result::violation("too many descriptors");
    return {};
}

Result checkControlHeader(const wire::FrameHeader& h) {
    if (h.size > wire::kMaxControlFrame) return Result::violation("control frame larger than allowed");
    return checkHeader(h, wire::kMaxControlFrame);
}

ReadResult ControlReader::receive(int fd) {
    // Dropping the handled frames first keeps the buffer from growing, and ends the life of the
    // body pointers that next() gave out.
    consume();
    for (;;) {
        const size_t old = in_.size();
        in_.resize(old + wire::kMaxControlFrame);
        iovec iov{in_.data() + old, wire::kMaxControlFrame};
        ssize_t n = receiveSome(fd, &iov, 1, fds_, MSG_DONTWAIT);
        // Cut back to what really came. A failed read counts as 0 bytes, so a partial frame from
        // earlier reads is kept as it was.
        in_.resize(old + size_t(std::max<ssize_t>(n, 0)));
        if (n > 0) return ReadResult::kOk;
        if (n == 0) return ReadResult::kClosed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::kIdle : ReadResult::kClosed;
    }
}

ReadResult ControlReader::next(wire::FrameHeader* h, const uint8_t** body, Result* why) {
    const size_t left = in_.size() - at_;
    if (left < sizeof *h) return ReadResult::kIdle;
    // Copied out because a frame may start at any offset in the buffer, aligned or not.
    memcpy(h, in_.data() + at_, sizeof *h);
    if (!(*why = checkControlHeader(*h)).ok()) return ReadResult::kMalformed;
    // at_ has not moved yet, so after the next receive the same header is read and checked again,
    // this time with more of its body behind it.
    if (left - sizeof *h < h->size) return ReadResult::kIdle;
    *body = in_.data() + at_ + sizeof *h;
    at_ += sizeof *h + h->size;
    return ReadResult::kOk;
}

void ControlReader::consume() {
    in_.erase(in_.begin(), in_.begin() + ptrdiff_t(at_));
    at_ = 0;
}

bool ControlReader::takeFds(uint16_t count, std::vector<UniqueFd>* fds) {
    // All or nothing: when too few have come, none is taken and the waiting ones keep their order.
    if (count > fds_.size()) return false;
    for (uint16_t i = 0; i < count; ++i) fds->push_back(std::move(fds_[i]));
    fds_.erase(fds_.begin(), fds_.begin() + count);
    return true;
}

bool ControlReader::strayFds() const {
    // Descriptors come with the first byte of their frame: once every whole frame is
    // handled, only a frame still arriving may have some waiting.
    return fds_.size() > (in_.size() == at_ ? 0 : wire::kMaxFds);
}

void attachFds(msghdr& msg, char* control, const int* fds, size_t fdCount) {
    if (fdCount == 0) return;
    msg.msg_control = control;
    // Set before CMSG_FIRSTHDR, which returns null when the length leaves no room for a header.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
}

Result sendFrame(int fd, const wire::FrameHeader& header, const uint8_t* data, const uint8_t* table,
              size_t tableSize, const int* fds, int fdCount) {
    iovec iov[3] = {
            {const_cast<wire::FrameHeader*>(&header), sizeof header},
            {const_cast<uint8_t*>(data), header.dataSize},
            {const_cast<uint8_t*>(table), tableSize},
    };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 3;
    // A negative count is treated as no descriptors.
    attachFds(msg, control, fds, size_t(std::max(fdCount, 0)));
    iovec* next = iov;
    while (msg.msg_iovlen > 0) {
        // With MSG_NOSIGNAL a closed peer gives an EPIPE error here instead of a SIGPIPE that
        // could end the process.
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result::ofErrno("sendmsg");
        }
        // The descriptors went with the first bytes.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        size_t sent = size_t(n);
        // A send may stop anywhere. With pieces of 32, 100 and 40 bytes and 90 sent, the first is
        // passed over and the second goes on from its byte 58 with 42 left. Empty pieces pass the
        // same test, so a null `data` with a dataSize of 0 is fine.
        while (msg.msg_iovlen > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
        msg.msg_iov = next;
    }
    return {};
}

void pollReadable(int fd, uint32_t pollUs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(pollUs);
    for (unsigned asked = 1;; ++asked) {
        char byte;
        // MSG_PEEK leaves the byte in the socket for the read that follows.
        const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // Bytes, the end, or a failure that the read itself will meet.
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
        // The clock every few asks: an ask costs about as much as a clock read.
        if (asked % 8 == 0 && std::chrono::steady_clock::now() >= end) return;
    }
}

// Scatters the first read over the header and the parcel's buffer, then reads the rest of the body
// once its size is known. `frame.parcel` must be set, and `frame.fds` must start empty, because
// its size is compared with the header's count at the end.
ReadResult readFrame(int fd, ByteBuffer& carry, uint32_t maxData, Frame& frame, Result* why,
                     bool mayIdle) {
    wire::FrameHeader& h = frame.header;
    ByteBuffer& body = frame.parcel->data;
    auto* head = reinterpret_cast<uint8_t*>(&h);

    // Header and as much of the body as is there, in one read where possible.
    size_t have = std::min(carry.size(), sizeof h);
    if (have) memcpy(head, carry.data(), have);
    size_t bodyHave = carry.size() - have;
    // All the capacity the buffer already has is offered to the read, at no cost in allocation.
    body.resize(std::max({body.capacity(), kInitialBody, bodyHave}));
    if (bodyHave) memcpy(body.data(), carry.data() + have, bodyHave);
    carry.clear();
    // A socket with a receive timeout wakes the read now and then: a frame begun and
    // not finished within the stall bound ends its session, not the thread's life.
    StallClock stall(have > 0);
    while (have < sizeof h) {
        // While the header is incomplete no body byte has come, since the kernel fills the first
        // piece before the second. The second can therefore start at the beginning of the body
        // each time.
        iovec iov[2] = {{head + have, sizeof h - have}, {body.data(), body.size()}};
        ssize_t n = receiveSome(fd, iov, 2, frame.fds, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Idle only with nothing in hand: `carry` was cleared above, so leaving with part of a
            // header would lose those bytes.
            if (mayIdle && have == 0) return ReadResult::kIdle;
            if (stall.over(have > 0)) return (*why = stall.why()), ReadResult::kMalformed;
            continue;
        }
        if (n <= 0) return ReadResult::kClosed;
        stall.begun();
        size_t got = size_t(n);
        if (got <= sizeof h - have) {
            have += got;
        } else {
            // With 10 header bytes missing and 50 received, 40 belong to the body.
            bodyHave = got - (sizeof h - have);
            have = sizeof h;
        }
    }
    if (!(*why = checkHeader(h, maxData)).ok()) return ReadResult::kMalformed;

    if (bodyHave > h.size) {
        // The read ran into the next frame. With a body of 100 bytes and 130 in hand, the last 30
        // go to `carry` and start the next call.
        carry.assign(body.begin() + ptrdiff_t(h.size), body.begin() + ptrdiff_t(bodyHave));
        bodyHave = h.size;
    }
    growBuffer(body, h.size);
    body.resize(std::max<size_t>(h.size, bodyHave));
    while (bodyHave < h.size) {
        iovec iov = {body.data() + bodyHave, h.size - bodyHave};
        ssize_t n = receiveSome(fd, &iov, 1, frame.fds, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stall.over(true)) return (*why = stall.why()), ReadResult::kMalformed;
            continue;
        }
        if (n <= 0) return ReadResult::kClosed;
        bodyHave += size_t(n);
    }
    // Counts what all the reads collected. The -1 that receiveSome adds for cut-off descriptors
    // makes one too many, so such a frame fails here.
    if (frame.fds.size() != h.fdCount) {
        *why = Result::violation("descriptors do not match the frame");
        return ReadResult::kMalformed;
    }
    body.resize(h.size);
    return ReadResult::kOk;
}

}  // namespace binder_host
