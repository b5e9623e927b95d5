#include "session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "call_state.h"
#include "counters.h"
#include "proxy.h"
#include "runtime.h"
#include "settings.h"

namespace binder_host {
namespace {

using wire::FrameHeader;

// The sessions and sockets that this thread is serving a call from, innermost last. A
// call to one of these sessions goes on the same socket: the peer's thread that waits
// there for our reply serves it.
thread_local std::vector<std::pair<Session*, Connection*>> tChain;

class ChainScope {
public:
    ChainScope(Session* session, Connection* connection, bool active) : active_(active) {
        if (active_) tChain.emplace_back(session, connection);
    }
    ~ChainScope() {
        if (active_) tChain.pop_back();
    }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;

private:
    const bool active_;
};

constexpr int kMaxShellArgs = 1024;

}  // namespace

Session::Session(UniqueFd control, pid_t peerPid, uid_t peerUid, uint64_t id)
    : control_(std::move(control)),
      id_(id),
      peerPid_(peerPid),
      peerUid_(peerUid),
      maxReceive_(maxTransactionSize()) {}

Session::~Session() {
    // A session that never reached the event thread still gives back what it held.
    std::vector<StrongRef> proxies = finish();
}

// --- the hello ---

bool Session::sendHello(AIBinder* root) {
    FrameHeader h{};
    h.kind = wire::kHello;
    h.code = wire::kProtocolVersion;
    h.txnFlags = maxReceive_;
    wire::HelloData hello{wire::kMagic, 0, id()};
    const auto* body = reinterpret_cast<const uint8_t*>(&hello);
    h.dataSize = sizeof hello;
    std::vector<uint8_t> table;
    if (root) {
        AParcel parcel;
        if (AParcel_writeStrongBinder(&parcel, root) != STATUS_OK) return false;
        if (!encodeTable(parcel, table, nullptr)) return false;
        h.objectCount = 1;
    }
    h.size = h.dataSize + uint32_t(table.size());
    MutexLock lock(controlWriteMutex_);
    return sendFrame(control_.get(), h, body, table.data(), table.size(), nullptr, 0) == 0;
}

StrongRef Session::receiveHello(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!helloSeen_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{control_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
        ReadResult read = controlIn_.receive(control_.get());
        if (read == ReadResult::kClosed || (read == ReadResult::kOk && !handleControlFrames())) {
            return {};
        }
    }
    return std::move(helloRoot_);
}

// --- control frames ---

void Session::sendControl(const FrameHeader& header, const uint8_t* body, const int* fds,
                          int fdCount) {
    MutexLock lock(controlWriteMutex_);
    // A failure means the peer is gone; the event thread sees the end of the stream.
    (void)sendFrame(control_.get(), header, body, nullptr, 0, fds, fdCount);
}

void Session::sendAck(uint64_t token) {
    FrameHeader ack{};
    ack.kind = wire::kAck;
    ack.ackToken = token;
    sendControl(ack, nullptr, nullptr, 0);
}

bool Session::readControl() {
    for (;;) {
        switch (controlIn_.receive(control_.get())) {
            case ReadResult::kOk:
                if (!handleControlFrames()) return false;
                continue;
            case ReadResult::kIdle:
                return !dead();
            default:
                return false;
        }
    }
}

bool Session::handleControlFrames() {
    FrameHeader h;
    const uint8_t* body = nullptr;
    const char* why = nullptr;
    for (;;) {
        ReadResult next = controlIn_.next(&h, &body, &why);
        if (next == ReadResult::kMalformed) {
            breakOff(why);
            return false;
        }
        if (next != ReadResult::kOk) break;
        if (!handleControlFrame(h, body)) return false;
    }
    // Descriptors sent with no frame to take them must not be taken by the next one.
    if (controlIn_.strayFds()) {
        breakOff("descriptors that no frame takes");
        return false;
    }
    return !dead();
}

bool Session::handleControlFrame(const FrameHeader& h, const uint8_t* body) {
    std::vector<UniqueFd> fds;
    if (!controlIn_.takeFds(h.fdCount, &fds)) {
        breakOff("control frame does not match its contents");
        return false;
    }

    if (!helloSeen_) {
        uint32_t magic = 0;
        if (h.kind != wire::kHello || h.dataSize < 4) {
            breakOff("the first frame is not a hello");
            return false;
        }
        memcpy(&magic, body, 4);
        if (magic != wire::kMagic) {
            breakOff("the hello does not come from this runtime");
            return false;
        }
        if (h.code != wire::kProtocolVersion) {
            fprintf(stderr,
                    "binder: pid %d speaks protocol version %u, this runtime speaks %u; "
                    "session closed\n",
                    int(peerPid_), h.code, wire::kProtocolVersion);
            breakOff(nullptr);
            return false;
        }
        if (h.objectCount > 1) {
            breakOff("a hello with more than one root");
            return false;
        }
        if (h.dataSize >= sizeof(wire::HelloData) && id() == 0) {
            wire::HelloData hello;
            memcpy(&hello, body, sizeof hello);
            id_.store(hello.sessionId, std::memory_order_release);
        }
        maxSend_.store(h.txnFlags, std::memory_order_relaxed);
        helloSeen_ = true;
        if (h.objectCount == 1) {
            Frame frame;
            frame.header = h;
            frame.parcel = std::make_unique<AParcel>();
            frame.parcel->data.assign(body, body + h.size);
            const char* why = nullptr;
            if (!decodeTable(frame, &why)) {
                breakOff(why);
                return false;
            }
            StrongRef& root = frame.parcel->binders.front();
            if (!root->isRemote()) {
                breakOff("a hello naming our own object");
                return false;
            }
            helloRoot_ = std::move(root);
        }
        return true;
    }

    switch (h.kind) {
        case wire::kAddConnection: {
            if (fds.size() != 1 || !fds[0].valid()) {
                breakOff("a new connection without its socket");
                return false;
            }
            auto connection = std::make_unique<Connection>(std::move(fds[0]));
            Connection* raw = connection.get();
            {
                MutexLock lock(connectionMutex_);
                if (dead()) return false;
                connections_.push_back(std::move(connection));
            }
            Runtime::instance().serveConnection(shared_from_this(), raw);
            return true;
        }
        case wire::kRelease:
            if (!table_.peerReleased(h.handle, h.code)) {
                breakOff("a release of references it did not hold");
                return false;
            }
            return true;
        case wire::kAck:
            if (!table_.acknowledged(h.ackToken) && !dead()) {
                breakOff("an acknowledgement of nothing");
                return false;
            }
            return true;
        default:
            breakOff("an unknown control frame");
            return false;
    }
}

// --- references ---

StrongRef Session::findExportElsewhere(uint64_t sessionId, uint64_t handle) {
    std::shared_ptr<Session> other = Runtime::instance().findSession(sessionId);
    // Only a session with the very same process: a peer reaches only objects that
    // were sent to it.
    if (!other || other.get() == this || other->peerPid() != peerPid_ || other->peerUid() != peerUid_) {
        return {};
    }
    return other->table_.find(handle);
}

StrongRef Session::importProxy(uint64_t handle, std::string_view descriptor, int32_t stability) {
    if (dead()) return {};
    return table_.receive(handle, [&] {
        return new ABpBinder(shared_from_this(), handle, std::string(descriptor), stability);
    });
}

void Session::proxyGone(ABpBinder* proxy) {
    // Releases go out in batches, a moment later: an object passed with every call
    // then keeps its export (and the owner its binder) instead of being released and
    // made again each time, and the owner's event thread is woken once per batch.
    if (table_.proxyGone(proxy->handle, proxy, !dead())) Runtime::instance().flushLater(shared_from_this());
}

void Session::proxyMayBeUnused(ABpBinder* proxy) {
    if (dead()) return;
    if (table_.proxyMayBeUnused(proxy->handle, proxy)) Runtime::instance().flushLater(shared_from_this());
}

void Session::flushReleases() {
    // The last references of the unused proxies: each adds its release to this batch.
    table_.dropUnusedProxies();
    for (auto [handle, count] : table_.takeReleases()) {
        while (count > 0 && !dead()) {
            FrameHeader h{};
            h.kind = wire::kRelease;
            h.handle = handle;
            h.code = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
            count -= h.code;
            sendControl(h, nullptr, nullptr, 0);
        }
    }
}

uint64_t Session::holdUntilAck(std::vector<StrongRef> held) {
    if (dead()) return 0;
    return table_.holdUntilAck(std::move(held));
}

bool Session::encodeTable(const AParcel& parcel, std::vector<uint8_t>& table,
                          std::vector<StrongRef>* held) {
    table.clear();
    // Checked first, so that nothing is exported for a frame that cannot go out.
    for (const StrongRef& b : parcel.binders) {
        if (strlen(b->descriptor()) > wire::kMaxDescriptor) return false;
    }
    for (const StrongRef& ref : parcel.binders) {
        AIBinder* b = ref.get();
        wire::ObjectEntry entry{};
        const char* descriptor = "";
        uint64_t sessionId = 0;
        Session* home = b->isRemote() ? &static_cast<ABpBinder*>(b)->session() : nullptr;
        // The peer's own object, held through this session or another one with the
        // same process: it goes back as the peer's handle, and arrives as the original.
        const bool peers = home && home != this && home->id() != 0 &&
                           home->peerPid() == peerPid_ && home->peerUid() == peerUid_;
        if (home == this || peers) {
            entry.kind = home == this ? wire::kReceiverObject : wire::kReceiverObjectElsewhere;
            entry.handle = static_cast<ABpBinder*>(b)->handle;
            if (peers) {
                sessionId = home->id();
                entry.descriptorLength = sizeof sessionId;
                descriptor = reinterpret_cast<const char*>(&sessionId);
            }
            if (held) held->push_back(StrongRef::retain(b));
        } else {
            entry.kind = wire::kSenderObject;
            entry.handle = dead() ? 0 : table_.send(b);
            if (entry.handle == 0) return false;
            entry.stability = uint8_t(b->stability());
            descriptor = b->descriptor();
            entry.descriptorLength = uint16_t(strlen(descriptor));
        }
        size_t at = table.size();
        table.resize(at + sizeof entry + wire::pad8(entry.descriptorLength));
        memcpy(table.data() + at, &entry, sizeof entry);
        memcpy(table.data() + at + sizeof entry, descriptor, entry.descriptorLength);
        std::fill(table.begin() + ptrdiff_t(at + sizeof entry + entry.descriptorLength), table.end(), 0);
    }
    return true;
}

bool Session::decodeTable(Frame& frame, const char** why) {
    ByteBuffer& data = frame.parcel->data;
    const size_t dataSize = frame.header.dataSize;
    // Whatever the outcome, the parcel ends where its data end.
    struct CutOff {
        ByteBuffer& data;
        size_t size;
        ~CutOff() { data.resize(size); }
    } cutOff{data, dataSize};
    const uint8_t* p = data.data() + dataSize;
    size_t left = data.size() - dataSize;
    *why = nullptr;
    for (uint16_t i = 0; i < frame.header.objectCount; ++i) {
        wire::ObjectEntry entry;
        if (left < sizeof entry) return (*why = "binder table cut short"), false;
        memcpy(&entry, p, sizeof entry);
        p += sizeof entry;
        left -= sizeof entry;
        StrongRef binder;
        if (entry.kind == wire::kSenderObject) {
            size_t span = wire::pad8(entry.descriptorLength);
            if (entry.descriptorLength > wire::kMaxDescriptor || span > left || entry.handle == 0) {
                return (*why = "malformed binder entry"), false;
            }
            const auto* descriptor = reinterpret_cast<const char*>(p);
            if (memchr(descriptor, 0, entry.descriptorLength) != nullptr) {
                return (*why = "malformed descriptor"), false;
            }
            p += span;
            left -= span;
            binder = importProxy(entry.handle, std::string_view(descriptor, entry.descriptorLength),
                                 entry.stability);
            if (!binder) return false;  // the session has ended
        } else if (entry.kind == wire::kReceiverObject && entry.descriptorLength == 0) {
            binder = table_.find(entry.handle);
            if (!binder) return (*why = "a reference to an unknown handle"), false;
        } else if (entry.kind == wire::kReceiverObjectElsewhere &&
                   entry.descriptorLength == sizeof(uint64_t) && left >= sizeof(uint64_t)) {
            uint64_t sessionId;
            memcpy(&sessionId, p, sizeof sessionId);
            p += sizeof sessionId;
            left -= sizeof sessionId;
            binder = findExportElsewhere(sessionId, entry.handle);
            if (!binder) return (*why = "a reference to an unknown handle"), false;
        } else {
            return (*why = "malformed binder entry"), false;
        }
        frame.parcel->binders.push_back(std::move(binder));
    }
    return true;
}

// --- calls ---

Connection* Session::nestedConnection() {
    for (auto it = tChain.rbegin(); it != tChain.rend(); ++it) {
        if (it->first == this) return it->second;
    }
    return nullptr;
}

Connection* Session::acquireConnection() {
    {
        MutexLock lock(connectionMutex_);
        if (dead()) return nullptr;
        if (!idle_.empty()) {
            Connection* c = idle_.back();
            idle_.pop_back();
            return c;
        }
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    FrameHeader h{};
    h.kind = wire::kAddConnection;
    h.fdCount = 1;
    int fd = theirs.get();
    sendControl(h, nullptr, &fd, 1);
    auto connection = std::make_unique<Connection>(std::move(mine));
    Connection* raw = connection.get();
    MutexLock lock(connectionMutex_);
    if (dead()) return nullptr;
    connections_.push_back(std::move(connection));
    return raw;
}

void Session::releaseConnection(Connection* connection) {
    MutexLock lock(connectionMutex_);
    if (!dead()) idle_.push_back(connection);
}

binder_status_t Session::transact(uint64_t handle, transaction_code_t code, const AParcel& in,
                                  AParcel** out, binder_flags_t flags, const int* fds,
                                  int fdCount) {
    if (dead()) return STATUS_DEAD_OBJECT;
    // The peer's own limit: a larger frame would end the session there.
    if (in.data.size() > maxSend_.load(std::memory_order_relaxed) ||
        in.binders.size() > wire::kMaxObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    Connection* c = nestedConnection();
    const bool nested = c != nullptr;
    if (!nested && (c = acquireConnection()) == nullptr) return STATUS_DEAD_OBJECT;
    auto giveBack = [&] {
        if (!nested) releaseConnection(c);
    };

    std::vector<StrongRef> held;
    if (!encodeTable(in, c->table, oneway ? &held : nullptr)) {
        held.clear();
        giveBack();
        return dead() ? STATUS_DEAD_OBJECT : STATUS_FAILED_TRANSACTION;
    }
    FrameHeader h{};
    h.kind = wire::kTransact;
    h.code = code;
    h.txnFlags = flags;
    h.handle = handle;
    h.dataSize = uint32_t(in.data.size());
    h.objectCount = uint16_t(in.binders.size());
    h.fdCount = uint16_t(fdCount);
    h.size = h.dataSize + uint32_t(c->table.size());
    if (!held.empty()) {
        h.flags = wire::kAckWanted;
        h.ackToken = holdUntilAck(std::move(held));
    }
    if (sendFrame(c->fd.get(), h, in.data.data(), c->table.data(), c->table.size(), fds, fdCount) != 0) {
        breakOff(nullptr);
        return STATUS_DEAD_OBJECT;
    }
    if (oneway) {
        giveBack();
        *out = new AParcel();
        return STATUS_OK;
    }
    for (;;) {
        Frame frame;
        frame.parcel = std::make_unique<AParcel>();
        const char* why = nullptr;
        ReadResult read = readFrame(c->fd.get(), c->carry, maxReceive_, frame, &why, false);
        if (read != ReadResult::kOk) {
            breakOff(read == ReadResult::kMalformed ? why : nullptr);
            return STATUS_DEAD_OBJECT;
        }
        if (frame.header.kind == wire::kTransact) {
            // The peer, serving our call, calls back into this process.
            if (!handleIncoming(c, frame)) return STATUS_DEAD_OBJECT;
            continue;
        }
        if (frame.header.kind != wire::kReply || frame.header.fdCount != 0) {
            breakOff("an unexpected frame where a reply was due");
            return STATUS_DEAD_OBJECT;
        }
        if (!decodeTable(frame, &why)) {
            breakOff(why);
            return STATUS_DEAD_OBJECT;
        }
        if (frame.header.flags & wire::kAckWanted) sendAck(frame.header.ackToken);
        giveBack();
        auto status = binder_status_t(frame.header.code);
        if (status == STATUS_OK) *out = frame.parcel.release();
        return status;
    }
}

Session::Served Session::serveOne(Connection* connection, bool mayIdle) {
    Frame frame;
    frame.parcel = std::make_unique<AParcel>();
    const char* why = nullptr;
    switch (readFrame(connection->fd.get(), connection->carry, maxReceive_, frame, &why, mayIdle)) {
        case ReadResult::kOk:
            break;
        case ReadResult::kIdle:
            return Served::kIdle;
        case ReadResult::kClosed:
            breakOff(nullptr);
            return Served::kEnded;
        case ReadResult::kMalformed:
            breakOff(why);
            return Served::kEnded;
    }
    if (frame.header.kind != wire::kTransact) {
        breakOff("a frame other than a request on a served connection");
        return Served::kEnded;
    }
    return handleIncoming(connection, frame) ? Served::kCall : Served::kEnded;
}

bool Session::handleIncoming(Connection* connection, Frame& frame) {
    StrongRef target = table_.find(frame.header.handle);
    if (!target) {
        breakOff(dead() ? nullptr : "a call to an unknown handle");
        return false;
    }
    const char* why = nullptr;
    if (!decodeTable(frame, &why)) {
        target.reset();
        breakOff(why);
        return false;
    }
    if (frame.header.flags & wire::kAckWanted) sendAck(frame.header.ackToken);
    const bool oneway = (frame.header.txnFlags & FLAG_ONEWAY) != 0;
    AParcel* reply = nullptr;
    binder_status_t status;
    {
        ChainScope chain(this, connection, !oneway);
        ScopedCallerIdentity caller({peerUid_, peerPid_});
        status = runIncoming(target.get(), frame, &reply);
    }
    std::unique_ptr<AParcel> replyOwner(reply);
    // The call's own reference goes before the caller learns the call is over.
    target.reset();
    return oneway || sendReply(connection, status, std::move(replyOwner));
}

binder_status_t Session::runIncoming(AIBinder* target, Frame& frame, AParcel** reply) {
    const transaction_code_t code = frame.header.code;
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
    table.clear();
    std::vector<StrongRef> held;
    if (status == STATUS_OK && reply) {
        if (reply->data.size() > maxSend_.load(std::memory_order_relaxed) ||
            reply->binders.size() > wire::kMaxObjects) {
            status = STATUS_FAILED_TRANSACTION;
        } else if (!encodeTable(*reply, table, &held)) {
            status = dead() ? STATUS_DEAD_OBJECT : STATUS_FAILED_TRANSACTION;
        }
    }
    const bool withData = status == STATUS_OK && reply;
    if (!withData) {
        table.clear();
        held.clear();
    }
    FrameHeader h{};
    h.kind = wire::kReply;
    h.code = uint32_t(status);
    h.dataSize = withData ? uint32_t(reply->data.size()) : 0;
    h.objectCount = withData ? uint16_t(reply->binders.size()) : 0;
    h.size = h.dataSize + uint32_t(table.size());
    if (!held.empty()) {
        h.flags = wire::kAckWanted;
        h.ackToken = holdUntilAck(std::move(held));
    }
    if (sendFrame(connection->fd.get(), h, withData ? reply->data.data() : nullptr, table.data(),
                  table.size(), nullptr, 0) != 0) {
        breakOff(nullptr);
        return false;
    }
    return true;
}

// --- the end ---

void Session::breakOff(const char* why) {
    if (dead_.exchange(true, std::memory_order_acq_rel)) return;
    if (why) {
        fprintf(stderr, "binder: protocol violation by pid %d: %s; session closed\n", int(peerPid_),
                why);
    }
    shutdown(control_.get(), SHUT_RDWR);
    MutexLock lock(connectionMutex_);
    for (auto& c : connections_) shutdown(c->fd.get(), SHUT_RDWR);
    idle_.clear();
}

std::vector<StrongRef> Session::finish() {
    breakOff(nullptr);
    // The root of a hello nobody took goes with the rest.
    StrongRef root = std::move(helloRoot_);
    return table_.close();
}

std::vector<uint64_t> Session::watchIds() {
    std::vector<uint64_t> ids;
    MutexLock lock(connectionMutex_);
    for (auto& c : connections_) {
        if (c->watchId) ids.push_back(c->watchId);
    }
    return ids;
}

}  // namespace binder_host
