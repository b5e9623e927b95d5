#include "call_frames.h"

#include <binder/binder_ibinder.h>

#include <cstring>

#include "settings.h"
#include "thread_caches.h"

namespace binder_host {
namespace {

// Large two-way requests and replies without descriptors, that fit the region.
bool mayUseRegion(const wire::FrameHeader& h, int fdCount, size_t regionSize) {
    if (fdCount != 0 || h.dataSize < sharedMemoryMinBytes() || h.dataSize > regionSize) return false;
    return h.kind == wire::kReply || (h.kind == wire::kTransact && (h.txnFlags & FLAG_ONEWAY) == 0);
}

// Makes the socket's region and passes it to the peer in a Region frame. `*made` is
// false when no region can be made (the parcel then goes on the socket); the result
// fails when the frame cannot be sent.
Result makeRegion(Connection& c, size_t regionSize, bool* made) {
    UniqueFd memfd;
    *made = SharedRegion::create(regionSize, &c.region, &memfd).ok();
    if (!*made) return {};
    wire::FrameHeader h{};
    h.kind = wire::kRegion;
    h.fdCount = 1;
    const int fd = memfd.get();
    return sendFrame(c.fd.get(), h, nullptr, nullptr, 0, &fd, 1);
}

Result adoptRegion(Connection& c, Frame& frame, size_t regionSize) {
    const wire::FrameHeader& h = frame.header;
    if (c.region.mapped()) return Result::violation("a second shared region for one socket");
    if (h.size != 0 || h.fdCount != 1 || frame.fds.size() != 1) {
        return Result::violation("a malformed shared region frame");
    }
    if (regionSize == 0) return Result::violation("a shared region before the hello");
    return SharedRegion::adopt(std::move(frame.fds[0]), regionSize, &c.region);
}

// Replaces the span at the front of the frame's body by the bytes it names.
Result takeFromRegion(const SharedRegion& region, uint32_t maxData, Frame& frame) {
    wire::FrameHeader& h = frame.header;
    if (h.kind != wire::kTransact && h.kind != wire::kReply) {
        return Result::violation("shared region bytes in a frame other than a call or reply");
    }
    if (h.kind == wire::kTransact && (h.txnFlags & FLAG_ONEWAY) != 0) {
        return Result::violation("a one-way call with its bytes in the shared region");
    }
    if (!region.mapped()) return Result::violation("shared region bytes before the region");
    if (h.dataSize != sizeof(wire::RegionSpan)) return Result::violation("a malformed shared region span");
    ByteBuffer& body = frame.parcel->data;
    // The span comes from the socket, so it is ours; the region holds bytes only.
    wire::RegionSpan span;
    memcpy(&span, body.data(), sizeof span);
    if (span.offset > region.size() || span.length > region.size() - span.offset) {
        return Result::violation("a shared region span outside the region");
    }
    if (span.length > maxData) return Result::violation("frame larger than the maximum transaction size");
    const size_t rest = h.size - sizeof span;  // the chain and the binder table
    const size_t total = size_t(span.length) + rest;
    growBuffer(body, total);
    body.resize(std::max(total, body.size()));
    memmove(body.data() + span.length, body.data() + sizeof span, rest);
    // The one read of the region for this frame.
    memcpy(body.data(), region.data() + span.offset, span.length);
    body.resize(total);
    h.flags = uint16_t(h.flags & ~wire::kDataInRegion);
    h.dataSize = span.length;
    h.size = uint32_t(total);
    return {};
}

}  // namespace

Result sendCallFrame(Connection& c, wire::FrameHeader h, const uint8_t* data, const uint8_t* table,
                     size_t tableSize, const int* fds, int fdCount, size_t regionSize) {
    bool inRegion = mayUseRegion(h, fdCount, regionSize);
    if (inRegion && !c.region.mapped()) {
        if (Result sent = makeRegion(c, regionSize, &inRegion); !sent.ok()) return sent;
    }
    if (!inRegion) return sendFrame(c.fd.get(), h, data, table, tableSize, fds, fdCount);
    memcpy(c.region.data(), data, h.dataSize);
    const wire::RegionSpan span{0, h.dataSize};
    h.flags = uint16_t(h.flags | wire::kDataInRegion);
    h.size = h.size - h.dataSize + uint32_t(sizeof span);
    h.dataSize = uint32_t(sizeof span);
    return sendFrame(c.fd.get(), h, reinterpret_cast<const uint8_t*>(&span), table, tableSize, nullptr, 0);
}

ReadResult readCallFrame(Connection& c, uint32_t maxData, size_t regionSize, Frame& frame, Result* why,
                         bool mayIdle) {
    for (;;) {
        ReadResult read = readFrame(c.fd.get(), c.carry, maxData, frame, why, mayIdle);
        if (read != ReadResult::kOk) return read;
        if (frame.header.kind == wire::kRegion) {
            if (!(*why = adoptRegion(c, frame, regionSize)).ok()) return ReadResult::kMalformed;
            // The frame it goes with follows; a socket that idles meanwhile may be given
            // back, since the region stays with the socket.
            frame.fds.clear();
            continue;
        }
        if ((frame.header.flags & wire::kDataInRegion) == 0) return ReadResult::kOk;
        if (!(*why = takeFromRegion(c.region, maxData, frame)).ok()) return ReadResult::kMalformed;
        return ReadResult::kOk;
    }
}

}  // namespace binder_host
