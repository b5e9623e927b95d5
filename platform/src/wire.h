// The frames that two processes' runtimes exchange over Unix stream sockets.
// docs/wire.md describes the protocol; this header is its layout.
#pragma once

#include <cstdint>

namespace binder_host::wire {

constexpr uint32_t kMagic = 0x424b4c50;  // "PLKB"
constexpr uint32_t kProtocolVersion = 4;

enum Kind : uint16_t {
    kHello = 1,       // control, first frame each way
    kTransact = 2,    // data connection
    kReply = 3,       // data connection
    kAddConnection = 4,  // control: carries one socket for calls the sender starts
    kRelease = 5,     // control: the sender dropped `code` references it had received
    kAck = 6,         // control: a reply or one-way call that asked for it was read
    // Control frames of weak references (docs/wire.md, "Weak references"):
    kWeakAcquire = 7,  // the sender now holds `handle` weakly, `code` more times
    kWeakRelease = 8,  // the sender dropped `code` of its weak holds on `handle`
    kPromote = 9,      // the sender asks for a strong reference to `handle`, under `ackToken`
    kPromoted = 10,    // the answer to kPromote `ackToken`: `code` 1 promoted, 0 gone
    // data connection, to a thread waiting in a call chain: a nested call for a thread of
    // the chain waits on the one socket attached; `handle` names the session (by its id)
    // between the target's process and the caller's; the body is a chain of one link,
    // the target.
    kHandOff = 11,
    // data connection: carries the memfd of the socket's shared region, once, before the
    // first frame whose data travel there; a header alone.
    kRegion = 12,
};

enum FrameFlags : uint16_t {
    kAckWanted = 1,  // the receiver answers with kAck carrying the same `ackToken`
    // kTransact (two-way) and kReply: the frame's data is a RegionSpan; the parcel's bytes
    // are in the socket's shared region.
    kDataInRegion = 2,
};

struct FrameHeader {
    uint32_t size;         // bytes after the header: data, then the binder table
    uint16_t kind;
    uint16_t flags;        // FrameFlags
    uint32_t code;         // kTransact: transaction code; kReply: status; kHello: version
    uint32_t txnFlags;     // kTransact: transaction flags; kHello: the sender's maximum
    uint64_t handle;       // kTransact: target; kRelease: the released handle
    uint64_t ackToken;     // with kAckWanted, and in kAck: names what was read
    uint32_t dataSize;     // parcel bytes; the rest of `size` is the binder table
    uint16_t objectCount;  // binder table entries
    uint16_t fdCount;      // descriptors passed with the frame (kTransact, kAddConnection)
};
static_assert(sizeof(FrameHeader) == 40, "the header is part of the protocol");

enum ObjectKind : uint8_t {
    kSenderObject = 1,    // an object of the sender, named by the sender's handle
    kReceiverObject = 2,  // an object of the receiver, named by the receiver's handle
    // An object of the receiver that the sender holds through another session between
    // the same two processes: the receiver's handle in that session, whose id follows
    // the entry in place of a descriptor.
    kReceiverObjectElsewhere = 3,
};

// One entry of the binder table; the descriptor follows it, padded to 8 bytes.
struct ObjectEntry {
    uint8_t kind;  // ObjectKind
    uint8_t stability;
    uint16_t descriptorLength;  // 0 for kReceiverObject, 8 (the session id) for kReceiverObjectElsewhere
    uint32_t reserved;
    uint64_t handle;
};
static_assert(sizeof(ObjectEntry) == 16, "the entry is part of the protocol");

// The hello's data: the magic, then (from the side that publishes) the session's id.
struct HelloData {
    uint32_t magic;
    uint32_t reserved;
    uint64_t sessionId;
};
static_assert(sizeof(HelloData) == 16, "the hello is part of the protocol");

// The call chain of a request: it follows the request's data, before the binder table.
// Which chain the call belongs to (the same in every process the chain passes), then
// `depth` links, outermost first: the threads that wait in the chain, each for the call
// that the next one serves. A two-way call's innermost link is its sender.
struct ChainHead {
    uint32_t originPid;  // where the chain started: process, thread, that thread's count
    uint32_t originTid;
    uint64_t serial;
    uint32_t depth;
    uint32_t dropped;  // links dropped from the outermost end, so that positions stay comparable
};
static_assert(sizeof(ChainHead) == 24, "the chain is part of the protocol");

struct ChainLink {
    uint32_t pid;
    uint32_t reserved;
    uint64_t token;  // names the waiting thread within its process; not guessable
};
static_assert(sizeof(ChainLink) == 16, "the chain is part of the protocol");

// Where a frame's parcel bytes lie in the socket's shared region: in place of the data,
// and `dataSize` is its size.
struct RegionSpan {
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(RegionSpan) == 8, "the span is part of the protocol");

// A shared region is at most this large, whatever both sides accept; larger parcels
// cross on the socket.
constexpr uint32_t kMaxRegion = 16u << 20;

// Links beyond this many are dropped from the outermost end.
constexpr uint32_t kMaxChainDepth = 32;

constexpr uint32_t kMaxDescriptor = 1024;
constexpr uint32_t kMaxObjects = 4096;
constexpr uint32_t kMaxTable = kMaxObjects * (sizeof(ObjectEntry) + 8) + 64 * 1024;
constexpr uint32_t kMaxControlFrame = 4096;
constexpr uint32_t kMaxFds = 3;

inline uint32_t pad8(uint32_t n) { return (n + 7u) & ~7u; }

}  // namespace binder_host::wire
