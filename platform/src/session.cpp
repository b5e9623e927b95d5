#include "session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "call_chain.h"
#include "call_state.h"
#include "counters.h"
#include "proxy.h"
#include "runtime.h"
#include "settings.h"

namespace binder_host {
namespace {

using wire::FrameHeader;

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
    for (AIBinder* b : finish()) b->decStrong();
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
    std::lock_guard<std::mutex> lock(controlWriteMutex_);
    return sendFrame(control_.get(), h, body, table.data(), table.size(), nullptr, 0) == 0;
}

AIBinder* Session::receiveHello(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    FrameHeader h{};
    while (controlIn_.size() < sizeof h ||
           controlIn_.size() < sizeof h + reinterpret_cast<FrameHeader*>(controlIn_.data())->size) {
        if (controlIn_.size() >= sizeof h &&
            reinterpret_cast<FrameHeader*>(controlIn_.data())->size > wire::kMaxControlFrame) {
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{control_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return nullptr;
        size_t old = controlIn_.size();
        controlIn_.resize(old + wire::kMaxControlFrame);
        iovec iov{controlIn_.data() + old, wire::kMaxControlFrame};
        ssize_t n = receiveSome(control_.get(), &iov, 1, controlFds_, MSG_DONTWAIT);
        controlIn_.resize(old + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return nullptr;
    }
    memcpy(&h, controlIn_.data(), sizeof h);
    const uint8_t* body = controlIn_.data() + sizeof h;
    if (!handleControlFrame(h, body)) return nullptr;
    controlIn_.erase(controlIn_.begin(), controlIn_.begin() + ptrdiff_t(sizeof h + h.size));
    return std::exchange(helloRoot_, nullptr);
}

// --- control frames ---

void Session::sendControl(const FrameHeader& header, const uint8_t* body, const int* fds,
                          int fdCount) {
    std::lock_guard<std::mutex> lock(controlWriteMutex_);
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
        size_t old = controlIn_.size();
        controlIn_.resize(old + wire::kMaxControlFrame);
        iovec iov{controlIn_.data() + old, wire::kMaxControlFrame};
        ssize_t n = receiveSome(control_.get(), &iov, 1, controlFds_, MSG_DONTWAIT);
        controlIn_.resize(old + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            return false;
        }
        size_t at = 0;
        while (controlIn_.size() - at >= sizeof(FrameHeader)) {
            FrameHeader h;
            memcpy(&h, controlIn_.data() + at, sizeof h);
            if (h.size > wire::kMaxControlFrame) {
                breakOff("control frame larger than allowed");
                return false;
            }
            if (controlIn_.size() - at < sizeof h + h.size) break;
            if (!handleControlFrame(h, controlIn_.data() + at + sizeof h)) return false;
            at += sizeof h + h.size;
        }
        controlIn_.erase(controlIn_.begin(), controlIn_.begin() + ptrdiff_t(at));
        // Descriptors come with the first byte of their frame: once every frame read is
        // handled, only a frame still arriving may have some waiting. Any others were
        // sent with no frame to take them, and must not be taken by the next one.
        if (controlFds_.size() > (controlIn_.empty() ? 0 : wire::kMaxFds)) {
            breakOff("descriptors that no frame takes");
            return false;
        }
    }
    return !dead();
}

bool Session::handleControlFrame(const FrameHeader& h, const uint8_t* body) {
    if (h.fdCount > controlFds_.size() || h.dataSize > h.size) {
        breakOff("control frame does not match its contents");
        return false;
    }
    std::vector<UniqueFd> fds;
    for (uint16_t i = 0; i < h.fdCount; ++i) fds.push_back(std::move(controlFds_[i]));
    controlFds_.erase(controlFds_.begin(), controlFds_.begin() + h.fdCount);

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
            AIBinder* root = frame.parcel->binders.front();
            if (!root->isRemote()) {
                breakOff("a hello naming our own object");
                return false;
            }
            root->incStrong();
            helloRoot_ = root;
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
                std::lock_guard<std::mutex> lock(connectionMutex_);
                if (dead()) return false;
                connections_.push_back(std::move(connection));
            }
            Runtime::instance().serveConnection(shared_from_this(), raw);
            return true;
        }
        case wire::kRelease: {
            AIBinder* drop = nullptr;
            bool held;
            {
                std::lock_guard<std::mutex> lock(refMutex_);
                auto it = exports_.find(h.handle);
                held = it != exports_.end() && h.code != 0 && h.code <= it->second.sent;
                if (held && (it->second.sent -= h.code) == 0) {
                    drop = it->second.binder;
                    exportHandles_.erase(drop);
                    exports_.erase(it);
                }
            }
            if (!held) {
                breakOff("a release of references it did not hold");
                return false;
            }
            if (drop) drop->decStrong();
            return true;
        }
        case wire::kAck: {
            std::vector<AIBinder*> held;
            bool known;
            {
                std::lock_guard<std::mutex> lock(refMutex_);
                auto it = ackHolds_.find(h.ackToken);
                known = it != ackHolds_.end();
                if (known) {
                    held = std::move(it->second);
                    ackHolds_.erase(it);
                }
            }
            if (!known && !dead()) {
                breakOff("an acknowledgement of nothing");
                return false;
            }
            for (AIBinder* b : held) b->decStrong();
            return true;
        }
        default:
            breakOff("an unknown control frame");
            return false;
    }
}

// --- references ---

uint64_t Session::exportBinder(AIBinder* binder) {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (dead()) return 0;
    auto known = exportHandles_.find(binder);
    if (known != exportHandles_.end()) {
        ++exports_[known->second].sent;
        return known->second;
    }
    uint64_t handle = nextHandle_++;
    binder->incStrong();
    exports_.emplace(handle, Export{binder, 1});
    exportHandles_.emplace(binder, handle);
    return handle;
}

AIBinder* Session::findExport(uint64_t handle) {
    std::lock_guard<std::mutex> lock(refMutex_);
    auto it = exports_.find(handle);
    if (it == exports_.end()) return nullptr;
    it->second.binder->incStrong();
    return it->second.binder;
}

AIBinder* Session::findExportElsewhere(uint64_t sessionId, uint64_t handle) {
    std::shared_ptr<Session> other = Runtime::instance().findSession(sessionId);
    // Only a session with the very same process: a peer reaches only objects that
    // were sent to it.
    if (!other || other.get() == this || other->peerPid() != peerPid_ || other->peerUid() != peerUid_) {
        return nullptr;
    }
    return other->findExport(handle);
}

AIBinder* Session::importProxy(uint64_t handle, std::string_view descriptor, int32_t stability) {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (dead()) return nullptr;
    auto it = imports_.find(handle);
    if (it != imports_.end() && it->second->tryIncStrong()) {
        ABpBinder* proxy = it->second;
        ++proxy->received;
        if (proxy->parked) {
            // Taken again before its batch: live once more.
            proxy->parked = false;
            if (!proxy->counted.exchange(true)) counters().proxies.fetch_add(1, std::memory_order_relaxed);
        }
        return proxy;
    }
    // A proxy whose last reference is going stays in the table until it has told the
    // peer; the new one takes its place and counts its own receipts.
    auto* proxy = new ABpBinder(shared_from_this(), handle, std::string(descriptor), stability);
    proxy->incStrong();
    proxy->heldBySession = true;
    imports_[handle] = proxy;
    return proxy;
}

void Session::releaseProxy(ABpBinder* proxy) {
    uint64_t count;
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        auto it = imports_.find(proxy->handle);
        if (it != imports_.end() && it->second == proxy) imports_.erase(it);
        count = proxy->received;
    }
    if (dead()) return;
    // Releases go out in batches, a moment later: an object passed with every call
    // then keeps its export (and the owner its binder) instead of being released and
    // made again each time, and the owner's event thread is woken once per batch. A
    // release that comes late is harmless; only one that came early would not be.
    bool first;
    {
        std::lock_guard<std::mutex> lock(releaseMutex_);
        first = pendingReleases_.empty();
        pendingReleases_[proxy->handle] += count;
    }
    if (first) Runtime::instance().flushLater(shared_from_this());
}

void Session::parkProxy(ABpBinder* proxy) {
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        // Only the session's own reference left: nobody uses the proxy any more, and it
        // counts as gone, though it waits for the batch in case its handle comes back.
        if (!proxy->heldBySession || proxy->parked || dead() || proxy->strongCount() != 1) return;
        proxy->parked = true;
        if (proxy->counted.exchange(false)) counters().proxies.fetch_sub(1, std::memory_order_relaxed);
        parked_.push_back(proxy);
    }
    Runtime::instance().flushLater(shared_from_this());
}

void Session::flushReleases() {
    std::vector<ABpBinder*> unused;
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        for (ABpBinder* proxy : parked_) {
            if (!proxy->parked || !proxy->heldBySession) continue;  // taken again
            proxy->parked = false;
            if (proxy->strongCount() > 1) {
                // Promoted from a weak reference meanwhile.
                if (!proxy->counted.exchange(true)) counters().proxies.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            proxy->heldBySession = false;
            unused.push_back(proxy);
        }
        parked_.clear();
    }
    // The last references: each tells the peer, in this batch.
    for (ABpBinder* proxy : unused) proxy->decStrong();
    std::unordered_map<uint64_t, uint64_t> pending;
    {
        std::lock_guard<std::mutex> lock(releaseMutex_);
        pending.swap(pendingReleases_);
    }
    for (auto& [handle, count] : pending) {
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

uint64_t Session::holdUntilAck(std::vector<AIBinder*> held) {
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        if (!dead()) {
            uint64_t token = nextAck_++;
            ackHolds_.emplace(token, std::move(held));
            return token;
        }
    }
    for (AIBinder* b : held) b->decStrong();
    return 0;
}

bool Session::encodeTable(const AParcel& parcel, std::vector<uint8_t>& table,
                          std::vector<AIBinder*>* held) {
    table.clear();
    // Checked first, so that nothing is exported for a frame that cannot go out.
    for (AIBinder* b : parcel.binders) {
        if (strlen(b->descriptor()) > wire::kMaxDescriptor) return false;
    }
    for (AIBinder* b : parcel.binders) {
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
            if (held) {
                b->incStrong();
                held->push_back(b);
            }
        } else {
            entry.kind = wire::kSenderObject;
            entry.handle = exportBinder(b);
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
        AIBinder* binder = nullptr;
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
            binder = findExport(entry.handle);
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
        frame.parcel->binders.push_back(binder);
    }
    return true;
}

// --- calls ---


Connection* Session::acquireConnection() {
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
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
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (dead()) return nullptr;
    connections_.push_back(std::move(connection));
    return raw;
}

void Session::releaseConnection(Connection* connection) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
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
    CallChain chain;
    outgoingChain(&chain, false);
    // A thread of the peer that waits in this chain serves the call: on the socket it
    // reads, or on a socket handed to it along the chain. A one-way call goes to the
    // waiting thread only when it is at hand, and its chain does not name its sender.
    ChainRoute route = routeCall(chain, peerPid_, this);
    if (oneway) {
        --chain.depth;
        if (route.kind == ChainRoute::kHandOff) route.kind = ChainRoute::kPool;
    }
    const bool nested = route.kind == ChainRoute::kDirect;
    const bool waiter = route.kind == ChainRoute::kHandOff;
    Connection* c = nested ? route.via->connection : nullptr;
    if (waiter) {
        if ((c = handOff(chain, route)) == nullptr) return STATUS_DEAD_OBJECT;
    } else if (!nested && (c = acquireConnection()) == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    auto giveBack = [&] {
        if (waiter) {
            dropCallSocket(c);
        } else if (!nested) {
            releaseConnection(c);
        }
    };
    // A handed-off socket that closes ends only its call: the chain broke somewhere.
    auto lost = [&](const char* why) {
        if (waiter && why == nullptr) {
            giveBack();
        } else {
            breakOff(why);
        }
        return STATUS_DEAD_OBJECT;
    };

    std::vector<AIBinder*> held;
    if (!encodeTable(in, c->table, oneway ? &held : nullptr)) {
        for (AIBinder* b : held) b->decStrong();
        giveBack();
        return dead() ? STATUS_DEAD_OBJECT : STATUS_FAILED_TRANSACTION;
    }
    prependChain(chain, c->table);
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
        return lost(nullptr);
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
        if (read != ReadResult::kOk) return lost(read == ReadResult::kMalformed ? why : nullptr);
        if (frame.header.kind == wire::kTransact) {
            // The peer, serving our call, calls back into this process.
            if (!handleIncoming(c, frame, &chain)) return STATUS_DEAD_OBJECT;
            continue;
        }
        if (frame.header.kind == wire::kHandOff) {
            if (!receiveHandOff(frame, chain)) return STATUS_DEAD_OBJECT;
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
    return handleIncoming(connection, frame, nullptr) ? Served::kCall : Served::kEnded;
}

bool Session::handleIncoming(Connection* connection, Frame& frame, const CallChain* waiting) {
    AIBinder* target = findExport(frame.header.handle);
    if (!target) {
        breakOff(dead() ? nullptr : "a call to an unknown handle");
        return false;
    }
    const bool oneway = (frame.header.txnFlags & FLAG_ONEWAY) != 0;
    CallChain chain;
    const char* why = takeChain(frame.parcel->data, frame.header.dataSize, &chain);
    if (!why) {
        why = waiting ? checkServedWhileWaiting(chain, *waiting, peerPid_, oneway)
                      : checkServedByPool(chain, peerPid_, oneway);
    }
    if (why || !decodeTable(frame, &why)) {
        target->decStrong();
        breakOff(why);
        return false;
    }
    if (frame.header.flags & wire::kAckWanted) sendAck(frame.header.ackToken);
    AParcel* reply = nullptr;
    binder_status_t status;
    {
        ServingScope serving(this, connection, &chain, !oneway);
        ScopedCallerIdentity caller({peerUid_, peerPid_});
        status = runIncoming(target, frame, &reply);
    }
    std::unique_ptr<AParcel> replyOwner(reply);
    // The call's own reference goes before the caller learns the call is over.
    target->decStrong();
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
    std::vector<AIBinder*> held;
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
        for (AIBinder* b : held) b->decStrong();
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
    std::lock_guard<std::mutex> lock(connectionMutex_);
    for (auto& c : connections_) shutdown(c->fd.get(), SHUT_RDWR);
    idle_.clear();
}

std::vector<AIBinder*> Session::finish() {
    breakOff(nullptr);
    std::vector<AIBinder*> released;
    std::vector<AIBinder*> proxies;
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        for (auto& [handle, e] : exports_) released.push_back(e.binder);
        exports_.clear();
        exportHandles_.clear();
        for (auto& [token, held] : ackHolds_) released.insert(released.end(), held.begin(), held.end());
        ackHolds_.clear();
        for (auto& [handle, proxy] : imports_) {
            if (proxy->tryIncStrong()) proxies.push_back(proxy);
            // The session's own references go with it.
            if (proxy->heldBySession) {
                proxy->heldBySession = false;
                released.push_back(proxy);
            }
        }
        parked_.clear();
    }
    if (AIBinder* root = std::exchange(helloRoot_, nullptr)) released.push_back(root);
    for (AIBinder* b : released) b->decStrong();
    return proxies;
}

std::vector<uint64_t> Session::watchIds() {
    std::vector<uint64_t> ids;
    std::lock_guard<std::mutex> lock(connectionMutex_);
    for (auto& c : connections_) {
        if (c->watchId) ids.push_back(c->watchId);
    }
    return ids;
}

}  // namespace binder_host
