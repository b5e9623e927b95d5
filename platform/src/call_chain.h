// Call chains: which nested calls belong together, across sessions and processes.
//
// A thread that makes a two-way call waits in a chain: the chain of the request it is
// serving, if any, with itself added; otherwise a new chain that starts with it. Every
// request carries its chain (docs/wire.md), so that a process receiving one can tell
// which of its threads waits in it, and so that tracing can follow one chain through
// every process by its id.
//
// This file holds the chain as a value, its encoding, this thread's place in chains
// (what it serves, innermost last) and the checks that a received chain must pass.
// Everything here is about the current thread alone, and needs no lock.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_buffer.h"
#include "result.h"
#include "wire.h"

namespace binder_host {

class Session;
struct Connection;

// Names one chain, the same in every process it passes through.
struct ChainId {
    uint32_t originPid = 0;
    uint32_t originTid = 0;
    uint64_t serial = 0;
    bool operator==(const ChainId& o) const {
        return originPid == o.originPid && originTid == o.originTid && serial == o.serial;
    }
    bool operator!=(const ChainId& o) const { return !(*this == o); }
};

// A thread that waits in a chain. Left uninitialised when declared without braces, so
// that a chain's unused links cost nothing on every call (`ChainLink{}` is zero).
struct ChainLink {
    pid_t pid;
    uint64_t token;
};

// A chain as requests carry it: its id and the waiting threads, outermost first.
struct CallChain {
    ChainId id;
    uint32_t depth = 0;
    uint32_t dropped = 0;  // links dropped from the outermost end
    std::array<ChainLink, wire::kMaxChainDepth> links;

    // The innermost link of process `pid`, or null.
    const ChainLink* nearest(pid_t pid) const;
    // Adds `link` as the innermost, dropping the outermost when the chain is full.
    void append(ChainLink link);

    // Bytes of the encoded chain.
    size_t encodedSize() const { return sizeof(wire::ChainHead) + depth * sizeof(wire::ChainLink); }
    // Writes the encoding at `out`, which has encodedSize() bytes.
    void encode(uint8_t* out) const;
    // Reads an encoding from the `size` bytes at `in` into local memory and checks its
    // form; the bytes it took, or 0 when they are not a chain.
    size_t decode(const uint8_t* in, size_t size);
};

// This thread's link: this process and a token drawn at random once per thread.
ChainLink selfLink();

// Puts `chain`'s encoding in front of `table` (the binder table of a frame being sent).
void prependChain(const CallChain& chain, std::vector<uint8_t>& table);
// Takes the chain out of a received request's `body`, where it follows the `dataSize`
// bytes of data: decoded into `chain` and cut out, so that the binder table follows
// the data again. A violation when it is not a chain.
[[nodiscard]] Result takeChain(ByteBuffer& body, size_t dataSize, CallChain* chain);

// What this thread is serving, innermost last: for each request, the session and
// socket it came on and its chain (owned by the scope).
struct Serving {
    Session* session;
    Connection* connection;
    const CallChain* chain;
};

// Marks the current thread as serving one two-way request for as long as it lives.
class ServingScope {
public:
    ServingScope(Session* session, Connection* connection, const CallChain* chain, bool active);
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    const bool active_;
};

// The innermost request this thread serves, or null.
const Serving* innermostServing();

// The chain of a call this thread makes now: the chain of the innermost request it
// serves, with this thread added when the call waits for a reply; a new chain when the
// thread serves nothing.
void outgoingChain(CallChain* chain, bool oneway);

// Checks of a received request's chain; each gives success when the chain is
// acceptable, else a violation that says what is wrong with it. The innermost link of
// a two-way call is its sender, and only a thread that waits in a chain serves requests
// that name it:
// - `checkServedByPool`: a request for the pool, which waits in no chain; a two-way one
//   must not name a thread of this process, since such a request reaches that thread
//   itself (on its own socket or through a hand-off).
// - `checkServedWhileWaiting`: a request that reached this thread while it waits in
//   `waiting`: of that chain, and naming this thread as its process's innermost link.
[[nodiscard]] Result checkServedByPool(const CallChain& chain, pid_t sender, bool oneway);
[[nodiscard]] Result checkServedWhileWaiting(const CallChain& chain, const CallChain& waiting,
                                             pid_t sender, bool oneway);

// How a call reaches a thread that waits in its chain. Each thread of a chain reads one
// socket at a time, the one of its innermost wait: the socket it shares with the link
// after its last one. So a thread reaches the link before one of its own directly, on the
// socket it serves that link's request from; any other link further out through the
// thread whose request it serves, which does the same in turn.
struct ChainRoute {
    enum Kind {
        kPool,     // no thread of the target's process waits in the chain
        kDirect,   // the request itself goes on `via`'s socket
        kHandOff,  // a hand-off for `target` goes on `via`'s socket
        kHere,     // a hand-off reached its target, this thread
        kForged,   // a hand-off names a thread that does not wait in the chain
    } kind = kPool;
    const Serving* via = nullptr;
    ChainLink target{};
};
// The road of a two-way call from this thread, which waits in `chain` (its own link
// innermost), to an object of `session`, whose peer is process `peer`.
ChainRoute routeCall(const CallChain& chain, pid_t peer, const Session* session);
// The road of a hand-off naming `target` in chain `id`, received while waiting in `waiting`.
ChainRoute routeHandOff(const ChainId& id, const ChainLink& target, const CallChain& waiting);

}  // namespace binder_host
