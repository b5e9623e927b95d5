// A session's calls: sending a transaction and waiting for its reply, serving one that
// arrives, and the reply.
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>

#include "call_chain.h"
#include "call_frames.h"
#include "call_state.h"
#include "call_trace.h"
#include "session.h"
#include "settings.h"
#include "thread_activity.h"

namespace binder_host {
namespace {

using wire::FrameHeader;

// The largest argument count that runIncoming accepts from a peer, checked before the argument
// vector is allocated: 1024 passes, 1025 gives STATUS_BAD_VALUE.
constexpr int kMaxShellArgs = 1024;

}  // namespace

// --- calls ---

Connection* Session::acquireConnection() {
    if (dead()) return nullptr;
    // An idle socket is reused before a new pair is made, so the number of sockets grows only when
    // calls overlap.
    if (Connection* idle = connections_.takeIdle()) return idle;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    FrameHeader h{};
    h.kind = wire::kAddConnection;
    h.fdCount = 1;
    int fd = theirs.get();
    sendControl(h, nullptr, &fd, 1);
    // sendControl may have found the session ended, hence the second look at dead(). In that case
    // `mine` closes on return and nothing is added to connections_.
    return dead() ? nullptr : connections_.add(std::move(mine));
}

void Session::releaseConnection(Connection* connection) {
    if (!dead()) connections_.giveBack(connection);
}

binder_status_t Session::transact(uint64_t handle, transaction_code_t code, const AParcel& in,
                                  AParcel** out, binder_flags_t flags, const int* fds,
                                  int fdCount, const AIBinder* target) {
    if (dead()) return STATUS_DEAD_OBJECT;
    // The peer's own limit: a larger frame would end the session there.
    if (in.data.size() > maxSend_.load(std::memory_order_relaxed) ||
        in.binders.size() > wire::kMaxObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    CallChain chain;
    outgoingChain(&chain, false);
    // A thread of the peer that waits in this chain serves the call: on the socket it
    // reads, or on a socket handed to it along the chain. A one-way call goes to the
    // waiting thread only when that is at hand, and its chain does not name its sender.
    ChainRoute route = routeCall(chain, peerPid_, this);
    // A one-way call does not wait here, so nobody would stay in the chain to see a hand-off
    // through. That route falls back to the pool, which means an ordinary socket from
    // acquireConnection.
    if (oneway) {
        --chain.depth;
        if (route.kind == ChainRoute::kHandOff) route.kind = ChainRoute::kPool;
    }
    // A direct route borrows the socket on which an outer call of this chain is already running.
    // It still belongs to that call, so the end of this method neither gives it back nor drops it.
    Connection* c = route.kind == ChainRoute::kDirect    ? route.via->connection
                    : route.kind == ChainRoute::kHandOff ? handOff(chain, route)
                                                         : acquireConnection();
    if (c == nullptr) return STATUS_DEAD_OBJECT;
    const int64_t start = monotonicNs();
    binder_status_t status = sendRequest(*c, chain, handle, code, in, flags, fds, fdCount);
    // The peer sends no reply to a one-way call, so the caller gets an empty parcel as soon as the
    // request has been written.
    if (status == STATUS_OK && oneway) {
        *out = new AParcel();
    } else if (status == STATUS_OK) {
        ActivityScope waiting(ActivityFrame::kWaiting, peerPid_, handle, target->getClass(),
                              target->descriptor(), code, chain, start);
        status = awaitReply(*c, chain, out);
    }
    // Asked at the end, so that a tracer attached meanwhile learns of the call from both
    // ends (transportctl trace keeps the caller's view).
    if (tracing()) {
        TraceEvent e = callEvent(false, peerPid_, target, code, flags, chain, start);
        e.requestSize = uint32_t(in.data.size());
        // awaitReply sets `*out` only when it returns STATUS_OK, so the parcel is looked at in
        // that case alone.
        setReply(&e, status, status == STATUS_OK && !oneway ? *out : nullptr);
        recordCall(std::move(e));
    }
    // Once the session has ended, the connection is not used again.
    if (route.kind == ChainRoute::kHandOff) {
        // A handed-off socket carries one request, so it must not join the idle ones.
        connections_.drop(c);
    } else if (route.kind != ChainRoute::kDirect) {
        releaseConnection(c);
    }
    return status;
}

void Session::lose(Connection& connection, const Result& why) {
    // With an empty `why`, a handed-off socket leaves the session running and just its own call
    // fails. The same close on an ordinary socket ends the session, and a reason ends it for
    // either kind.
    if (!why.reason().empty() || !connection.handedOff) breakOff(why);
}

binder_status_t Session::sendRequest(Connection& c, const CallChain& chain, uint64_t handle,
                                     transaction_code_t code, const AParcel& in,
                                     binder_flags_t flags, const int* fds, int fdCount) {
    std::vector<StrongRef> held;
    // A two-way call needs no `held`: the caller keeps `in` alive until the reply is here. A
    // one-way call returns right after the send, when `in` may go, so the peer's objects named in
    // it need references of their own.
    if (Result encoded = encodeTable(in, c.table, (flags & FLAG_ONEWAY) != 0 ? &held : nullptr); !encoded.ok()) {
        // Nothing has been written yet, so the socket stays usable and transact gives it back as
        // after a successful call.
        return dead() ? STATUS_DEAD_OBJECT : encoded.status();
    }
    // This has to follow encodeTable, which clears the table first, and precede the size below,
    // which counts the chain too. With 100 bytes of data and 40 of chain and binder entries,
    // dataSize is 100 and size is 140.
    prependChain(chain, c.table);
    FrameHeader h{};
    h.kind = wire::kTransact;
    h.code = code;
    h.txnFlags = flags;
    h.handle = handle;
    h.dataSize = uint32_t(in.data.size());
    h.objectCount = uint16_t(in.binders.size());
    h.fdCount = uint16_t(fdCount);
    h.size = h.dataSize + uint32_t(c.table.size());
    if (!held.empty()) {
        h.flags = wire::kAckWanted;
        // The references are stored before the frame goes out, because the acknowledgement arrives
        // on the control socket and another thread may read it before this one returns from the
        // send.
        h.ackToken = holdUntilAck(std::move(held));
    }
    if (!sendCallFrame(c, h, in.data.data(), c.table.data(), c.table.size(), fds, fdCount, regionSize()).ok()) {
        lose(c);
        return STATUS_DEAD_OBJECT;
    }
    return STATUS_OK;
}

binder_status_t Session::awaitReply(Connection& c, const CallChain& chain, AParcel** out) {
    const uint32_t pollUs = replyPollUs();
    for (;;) {
        // Polling is skipped when `carry` holds bytes, since the socket itself may then have
        // nothing new to show. A setting of 0 goes straight to the read.
        if (pollUs != 0 && c.carry.empty()) pollReadable(c.fd.get(), pollUs);
        Frame frame;
        frame.parcel = std::make_unique<AParcel>();
        Result why;
        ReadResult read = readCallFrame(c, maxReceive_, regionSize(), frame, &why, false);
        if (read != ReadResult::kOk) {
            lose(c, read == ReadResult::kMalformed ? why : Result());
            return STATUS_DEAD_OBJECT;
        }
        // A nested call is answered on this same socket, after which the loop goes back to waiting
        // for the outer reply. Replies need no call number: the peer finishes its nested call
        // before it answers ours.
        if (frame.header.kind == wire::kTransact) {
            // The peer, serving our call, calls back into this process.
            if (!handleIncoming(&c, frame, &chain)) return STATUS_DEAD_OBJECT;
            continue;
        }
        if (frame.header.kind == wire::kHandOff) {
            if (!receiveHandOff(frame, chain)) return STATUS_DEAD_OBJECT;
            continue;
        }
        if (frame.header.kind != wire::kReply || frame.header.fdCount != 0) {
            breakOff(Result::violation("an unexpected frame where a reply was due"));
            return STATUS_DEAD_OBJECT;
        }
        if (Result decoded = decodeTable(frame); !decoded.ok()) {
            (void)endFor(decoded);
            return STATUS_DEAD_OBJECT;
        }
        // The acknowledgement lets the peer drop the references it holds for this frame, so it
        // must come after decodeTable has taken ours. handleIncoming keeps the same order for
        // requests.
        if (frame.header.flags & wire::kAckWanted) sendAck(frame.header.ackToken);
        auto status = binder_status_t(frame.header.code);
        // Ownership passes to the caller here. On any other status the parcel dies with `frame`,
        // and `*out` is left untouched.
        if (status == STATUS_OK) *out = frame.parcel.release();
        return status;
    }
}

Session::Served Session::serveOne(Connection* connection, bool mayIdle) {
    Frame frame;
    frame.parcel = std::make_unique<AParcel>();
    Result why;
    switch (readCallFrame(*connection, maxReceive_, regionSize(), frame, &why, mayIdle)) {
        case ReadResult::kOk:
            break;
        case ReadResult::kIdle:
            return Served::kIdle;
        // Idleness leaves the session as it was, but a close on a served socket ends it, without a
        // reason to report.
        case ReadResult::kClosed:
            breakOff();
            return Served::kEnded;
        case ReadResult::kMalformed:
            breakOff(why);
            return Served::kEnded;
    }
    // A hand-off is refused here as well: it makes sense only to a thread waiting in a chain, and
    // those read through awaitReply.
    if (frame.header.kind != wire::kTransact) {
        breakOff(Result::violation("a frame other than a request on a served connection"));
        return Served::kEnded;
    }
    return handleIncoming(connection, frame, nullptr) ? Served::kCall : Served::kEnded;
}

bool Session::handleIncoming(Connection* connection, Frame& frame, const CallChain* waiting) {
    StrongRef target = table_.find(frame.header.handle);
    if (!target) {
        // Once the session has ended, a failed lookup is not the peer's doing, so no violation is
        // reported for it.
        breakOff(dead() ? Result() : Result::violation("a call to an unknown handle"));
        return false;
    }
    const bool oneway = (frame.header.txnFlags & FLAG_ONEWAY) != 0;
    CallChain chain;
    // The sender puts the chain in front of the binder entries, while decodeTable expects the
    // entries right after the data. The chain must therefore be taken off first.
    Result why = takeChain(frame.parcel->data, frame.header.dataSize, &chain);
    if (why.ok()) {
        why = waiting ? checkServedWhileWaiting(chain, *waiting, peerPid_, oneway)
                      : checkServedByPool(chain, peerPid_, oneway);
    }
    if (!why.ok()) {
        target.reset();
        breakOff(why);
        return false;
    }
    if (Result decoded = decodeTable(frame); !decoded.ok()) {
        target.reset();
        return endFor(decoded);
    }
    if (frame.header.flags & wire::kAckWanted) sendAck(frame.header.ackToken);
    AParcel* reply = nullptr;
    binder_status_t status;
    const int64_t start = monotonicNs();
    const uint32_t requestSize = frame.header.dataSize;
    {
        // These scopes cover the target's code alone. They close before the reply is sent, so a
        // thread that was waiting in an outer call has its earlier state back by then.
        ServingScope serving(this, connection, &chain, !oneway);
        ActivityScope activity(ActivityFrame::kServing, peerPid_, frame.header.handle,
                               target->getClass(), target->descriptor(), frame.header.code, chain,
                               start);
        ScopedCallerIdentity caller({peerUid_, peerPid_});
        status = runIncoming(target.get(), frame, &reply);
    }
    std::unique_ptr<AParcel> replyOwner(reply);
    if (tracing()) {
        TraceEvent e = callEvent(true, peerPid_, target.get(), frame.header.code,
                                 frame.header.txnFlags, chain, start);
        e.requestSize = requestSize;
        setReply(&e, status, reply);
        recordCall(std::move(e));
    }
    // The call's own reference goes before the caller learns the call is over.
    target.reset();
    // A one-way call ends here whatever its status, and its reply parcel is discarded. For the
    // others, false means that the reply could not be sent and the socket is finished.
    return oneway || sendReply(connection, status, std::move(replyOwner));
}

binder_status_t Session::runIncoming(AIBinder* target, Frame& frame, AParcel** reply) {
    const transaction_code_t code = frame.header.code;
    // Ping is answered without entering the target, so it succeeds for any handle that was found.
    if (code == kPingTransaction) {
        *reply = new AParcel();
        return STATUS_OK;
    }
    if (code == kDumpTransaction || code == kShellCommandTransaction) {
        const size_t fdsWanted = code == kDumpTransaction ? 1 : 3;
        int32_t argc = 0;
        if (frame.fds.size() != fdsWanted || frame.parcel->readInt32(&argc) != STATUS_OK ||
            argc < 0 || argc > kMaxShellArgs) {
            return STATUS_BAD_VALUE;
        }
        std::vector<std::string> args(static_cast<size_t>(argc));
        std::vector<const char*> argv;
        for (std::string& arg : args) {
            if (frame.parcel->readString(&arg) != STATUS_OK) return STATUS_BAD_VALUE;
            // `args` has its full size before the loop and is not resized later, so these pointers
            // stay valid through the call below.
            argv.push_back(arg.c_str());
        }
        binder_status_t status =
                code == kDumpTransaction
                        ? target->dump(frame.fds[0].get(), argv.data(), uint32_t(argc))
                        : target->shellCommand(frame.fds[0].get(), frame.fds[1].get(),
                                               frame.fds[2].get(), argv.data(), uint32_t(argc));
        if (status == STATUS_OK) *reply = new AParcel();
        return status;
    }
    return target->transact(code, std::move(frame.parcel), reply, frame.header.txnFlags);
}

bool Session::sendReply(Connection* connection, binder_status_t status,
                        std::unique_ptr<AParcel> reply) {
    std::vector<uint8_t>& table = connection->table;
    // sendRequest uses this buffer too. A nested reply may overwrite it, but only while the outer
    // call waits, when its request has already been sent.
    table.clear();
    std::vector<StrongRef> held;
    if (status == STATUS_OK && reply) {
        if (reply->data.size() > maxSend_.load(std::memory_order_relaxed) ||
            reply->binders.size() > wire::kMaxObjects) {
            // The caller gets an error in place of a reply that its side would not accept, and the
            // session goes on.
            status = STATUS_FAILED_TRANSACTION;
        } else if (Result encoded = encodeTable(*reply, table, &held); !encoded.ok()) {
            status = dead() ? STATUS_DEAD_OBJECT : encoded.status();
        }
    }
    const bool withData = status == STATUS_OK && reply;
    // encodeTable can fail after writing some entries, so both lists are emptied. The failure then
    // travels as a bare header with a size and object count of 0.
    if (!withData) {
        table.clear();
        held.clear();
    }
    FrameHeader h{};
    h.kind = wire::kReply;
    // The status crosses as an unsigned number and awaitReply casts it back: -1 goes out as
    // 4294967295 and is read as -1.
    h.code = uint32_t(status);
    h.dataSize = withData ? uint32_t(reply->data.size()) : 0;
    h.objectCount = withData ? uint16_t(reply->binders.size()) : 0;
    h.size = h.dataSize + uint32_t(table.size());
    // The reply parcel is destroyed when this method returns, possibly before the peer has read
    // the frame, so the references wait in the handle table for the acknowledgement.
    if (!held.empty()) {
        h.flags = wire::kAckWanted;
        h.ackToken = holdUntilAck(std::move(held));
    }
    if (Result sent = sendCallFrame(*connection, h, withData ? reply->data.data() : nullptr,
                                    table.data(), table.size(), nullptr, 0, regionSize());
        !sent.ok()) {
        // A served socket's send timeout is the stall bound.
        lose(*connection, sent.status() == STATUS_WOULD_BLOCK
                                  ? Result::violation("its replies left unread longer than "
                                                      "PELK_BINDER_STALL_TIMEOUT_MS")
                                  : Result());
        return false;
    }
    return true;
}

}  // namespace binder_host
