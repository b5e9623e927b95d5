// Sending and receiving frames on one socket. One thread at a time per socket and
// direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

#include "byte_buffer.h"
#include "parcel.h"
#include "result.h"
#include "unique_fd.h"
#include "wire.h"

namespace binder_host {

// One received frame: the header, the parcel, and any descriptors that came with it.
// Until the binder table is turned into the parcel's binders, it stays in the parcel's
// data after `header.dataSize` bytes; turning it cuts it off.
struct Frame {
    wire::FrameHeader header{};
    std::unique_ptr<AParcel> parcel;
    std::vector<UniqueFd> fds;
};

enum class ReadResult { kOk, kIdle, kClosed, kMalformed };

// Attaches `fdCount` (at most wire::kMaxFds) descriptors to `msg`, in `control`, which
// has room for wire::kMaxFds of them.
void attachFds(msghdr& msg, char* control, const int* fds, size_t fdCount);

// Sends header, data and table as one frame, with `fds` attached.
[[nodiscard]] Result sendFrame(int fd, const wire::FrameHeader& header, const uint8_t* data,
                            const uint8_t* table, size_t tableSize, const int* fds, int fdCount);

// Asks `fd` without blocking whether anything can be read, again and again for up to
// `pollUs` microseconds, and returns as soon as something (or the end) can: a short
// spin before a blocking read of a reply that is about to come, so that the thread is
// not put to sleep and woken for it.
void pollReadable(int fd, uint32_t pollUs);

// Reads one frame from a blocking data socket into `frame`. Bytes read past the end of
// the frame are kept in `carry` for the next call. The header is validated before any
// memory is sized by it: data at most `maxData` bytes, a bounded table, at most
// wire::kMaxFds descriptors. On kMalformed, `*why` says what was wrong. A socket with a
// receive timeout that passes before the frame begins gives kIdle when `mayIdle`, and
// is waited on again otherwise.
[[nodiscard]] ReadResult readFrame(int fd, ByteBuffer& carry, uint32_t maxData, Frame& frame, Result* why,
                                   bool mayIdle);

// One receive into `iov`, collecting any descriptors into `fds`; returns the bytes read,
// 0 at the end of the stream, or -1 with errno set.
[[nodiscard]] ssize_t receiveSome(int fd, iovec* iov, int iovCount, std::vector<UniqueFd>& fds, int flags);

// Validates a header against the limits above: a violation when it is out of bounds.
[[nodiscard]] Result checkHeader(const wire::FrameHeader& header, uint32_t maxData);
// The same for a frame of the control socket, whose whole body is bounded by
// wire::kMaxControlFrame.
[[nodiscard]] Result checkControlHeader(const wire::FrameHeader& header);

// The control socket's frames as they arrive, read without waiting, and the descriptors
// that came with them. Every frame, the hello included, is checked before anything is
// sized or read by it. One thread at a time.
class ControlReader {
public:
    // One read of what `fd` has: kOk when bytes came, kIdle when none were waiting,
    // kClosed at the end of the stream or on an error.
    [[nodiscard]] ReadResult receive(int fd);
    // The next whole frame in what has been read: kOk with `header` and `body` (valid
    // until the next call of any member), kIdle when the rest has not come yet,
    // kMalformed with `*why` when its header is out of bounds.
    [[nodiscard]] ReadResult next(wire::FrameHeader* header, const uint8_t** body, Result* why);
    // Gives up what `next` handed out since the last receive.
    void consume();
    // Takes the first `count` descriptors received; false when fewer have come.
    [[nodiscard]] bool takeFds(uint16_t count, std::vector<UniqueFd>* fds);
    // Descriptors received that no frame read so far can take: more than a frame may
    // carry while part of one is still to come, any at all when none is.
    [[nodiscard]] bool strayFds() const;

private:
    ByteBuffer in_;
    size_t at_ = 0;  // bytes of in_ handed out by next
    std::vector<UniqueFd> fds_;
};

}  // namespace binder_host
