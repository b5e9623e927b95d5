// The frames of calls on a data socket, whose parcel bytes cross through the socket's
// shared region when they are large (docs/wire.md, "Shared regions"), else on the socket.
//
// Who may use the region: a data socket's conversation takes turns. A side sends a
// two-way request or a reply only after it has read everything the peer sent before,
// and it copies a frame's bytes out of the region as it reads the frame; so the region
// is free whenever a side is about to send. One-way calls do not take turns and never
// use it. One thread at a time per socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connections.h"
#include "frame_io.h"
#include "result.h"
#include "wire.h"

namespace binder_host {

// Sends a Transact or Reply frame on `c` as sendFrame does, with its `header.dataSize`
// bytes of `data` in the socket's shared region of `regionSize` bytes when they are at
// least sharedMemoryMinBytes() and fit (made and passed to the peer first, if it is not
// there yet; when it cannot be made, the bytes go on the socket).
[[nodiscard]] Result sendCallFrame(Connection& c, wire::FrameHeader header, const uint8_t* data,
                                   const uint8_t* table, size_t tableSize, const int* fds,
                                   int fdCount, size_t regionSize);

// Reads the next call frame from `c` as readFrame does. A region the peer passes is
// checked and mapped (at most one per socket, of exactly `regionSize` bytes), and a
// frame whose bytes are in the region has them copied into its parcel, once, before
// anything reads them; the frame then looks as if they had come on the socket. A bad
// region or span is kMalformed, with `*why`.
[[nodiscard]] ReadResult readCallFrame(Connection& c, uint32_t maxData, size_t regionSize,
                                       Frame& frame, Result* why, bool mayIdle);

}  // namespace binder_host
