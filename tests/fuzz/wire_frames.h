// The host runtime's frames (docs/wire.md), written and read by hand over raw Unix
// sockets, so that the wire fuzzers reach the runtime only through its sockets, as a
// hostile peer would. One thread at a time per socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/service_files.h"
#include "unique_fd.h"
#include "wire.h"

namespace pelk_fuzz {

using Clock = std::chrono::steady_clock;
using binder_host::UniqueFd;
namespace wire = binder_host::wire;

// Reserved transaction codes: ping, dump and shell command.
constexpr uint32_t kPingCode = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';
constexpr uint32_t kDumpCode = ('_' << 24) | ('D' << 16) | ('M' << 8) | 'P';
constexpr uint32_t kShellCode = ('_' << 24) | ('C' << 16) | ('M' << 8) | 'D';
// The handle of a publisher's object in each new session: the first it assigns.
constexpr uint64_t kRootHandle = 1;

// A binder table entry of `kind` (wire::ObjectKind); `extra` follows it padded to 8: the
// descriptor of kind 1, the other session's id of kind 3.
std::vector<uint8_t> objectEntry(uint8_t kind, uint64_t handle, const std::string& extra = {},
                                 uint8_t stability = 0);
// A frame: the header with `size` and `dataSize` made to match, then data and table.
std::vector<uint8_t> frame(wire::FrameHeader header, const std::vector<uint8_t>& data,
                           const std::vector<uint8_t>& table = {});
// A hello of this protocol; `sessionId` is what a publisher sends, `root` its object's
// table entry (empty from a client).
std::vector<uint8_t> hello(uint64_t sessionId = 0, const std::vector<uint8_t>& root = {},
                           uint32_t maxParcel = 1u << 20);
// Parcel fields as the runtime lays them out: an int32; a string (int32 length, the
// bytes, a terminating zero, padded to 4), as the interface token that opens every
// request; a byte array (int32 count, the bytes, padded to 4); a binder record.
void putInt32(std::vector<uint8_t>& parcel, int32_t value);
void putString(std::vector<uint8_t>& parcel, const std::string& text);
void putByteArray(std::vector<uint8_t>& parcel, const std::vector<uint8_t>& bytes);
void putBinder(std::vector<uint8_t>& parcel, int32_t tableIndex);
// A request's call chain of one link, the sender `pid` (a two-way call's innermost link
// must be its sender), as it goes between a request's data and its binder table.
std::vector<uint8_t> chainOf(uint32_t pid);

// The fuzzer's description of one frame (read by readFrameChoice, written by
// writeFrameChoice): every header field, whether `size` and `dataSize` are made to
// match, the data and table bytes, and how many descriptors go with it.
struct FrameChoice {
    wire::FrameHeader header{};
    bool honestSizes = true;
    uint8_t attach = 0;  // descriptors to pass with the frame, 0 to 3
    std::vector<uint8_t> data;
    std::vector<uint8_t> table;
};
FrameChoice readFrameChoice(InputReader& in);
void writeFrameChoice(InputWriter& out, const FrameChoice& choice);
// The frame's bytes as chosen.
std::vector<uint8_t> frameBytes(const FrameChoice& choice);

using pelk_support::socketFileName;

// Sends all of `bytes` with `fds` attached to the first byte, without waiting: false
// when the peer is gone or has stopped reading (the rest is dropped). Never raises
// SIGPIPE.
bool sendAll(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {});
// Reads one whole frame by `deadline`, closing any descriptors that came with it;
// false otherwise.
bool readFrame(int fd, wire::FrameHeader* header, std::vector<uint8_t>* body,
               Clock::time_point deadline);
// Half-closes `fd` and reads until the peer closes too, closing any descriptors that
// come; false when `deadline` passes first.
bool finish(int fd, Clock::time_point deadline);
// Waits until `fd` is readable (or at its end); false when `deadline` passes first.
// Signals do not cut the wait short.
bool waitReadable(int fd, Clock::time_point deadline);

}  // namespace pelk_fuzz
