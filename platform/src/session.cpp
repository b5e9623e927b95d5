/*
 * Runs one session with a peer process over its control socket, from the hello to the end.
 * receiveHello() reads until the peer's hello is in, and readControl() serves the socket after
 * that; both pass what arrives through handleControlFrames(), which hands one frame at a time to
 * handleControlFrame(). A false from these tells the caller to stop reading. The endings meet in
 * breakOff(), which sets dead_ once and closes what others may wait on; finish() then closes the
 * table and returns its proxies.
 */
#include "session.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime.h"
#include "shared_region.h"
#include "settings.h"

namespace binder_host {

using wire::FrameHeader;

// An `id` of 0 marks a session opened from this side: the id then comes with the peer's hello, and
// this side is the one that closes the session when idle.
Session::Session(UniqueFd control, pid_t peerPid, uid_t peerUid, uint64_t id)
    : control_(std::move(control)),
      id_(id),
      peerPid_(peerPid),
      peerUid_(peerUid),
      openedHere_(id == 0),
      maxReceive_(maxTransactionSize()) {}

// Nothing on this path may call shared_from_this(): the object has no owner left by then, and the
// call would throw.
Session::~Session() {
    // A session that never reached the event thread still gives back what it held.
    std::vector<StrongRef> proxies = finish();
}

// --- the hello ---

Result Session::sendHello(AIBinder* root) {
    FrameHeader h{};
    h.kind = wire::kHello;
    h.code = wire::kProtocolVersion;
    // The largest transaction this side takes; the peer stores it as its maxSend_.
    h.txnFlags = maxReceive_;
    wire::HelloData hello{wire::kMagic, 0, id()};
    const auto* body = reinterpret_cast<const uint8_t*>(&hello);
    h.dataSize = sizeof hello;
    std::vector<uint8_t> table;
    if (root) {
        AParcel parcel;
        if (binder_status_t s = AParcel_writeStrongBinder(&parcel, root); s != STATUS_OK) {
            return Result::failure(s, "the hello to pid " + std::to_string(peerPid_) + " cannot name its root");
        }
        if (Result r = encodeTable(parcel, table, nullptr); !r.ok()) return r;
        h.objectCount = 1;
    }
    // The table follows the HelloData in the frame, and `size` covers both; without a root the
    // table is empty and `size` equals `dataSize`.
    h.size = h.dataSize + uint32_t(table.size());
    if (sendControl(h, body, nullptr, 0, table.data(), table.size())) return {};
    return Result::failure(STATUS_DEAD_OBJECT, "the hello to pid " + std::to_string(peerPid_) +
                                                       " could not be sent");
}

Result Session::receiveHello(int timeoutMs, StrongRef* root) {
    const std::string peer = "pid " + std::to_string(peerPid_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!helloSeen_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        pollfd p{control_.get(), POLLIN, 0};
        // The deadline is fixed once, so a retry waits only for the rest: of 1000 ms, a signal
        // after 300 leaves 700. Zero or less never reaches poll(), where a negative timeout would
        // wait without end.
        const int ready = left.count() <= 0 ? 0 : poll(&p, 1, int(left.count()));
        // A signal of the program's own cuts the wait short, not the lookup.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            return Result::failure(STATUS_TIMED_OUT,
                                   "no hello from " + peer + " within " + std::to_string(timeoutMs) + " ms");
        }
        ReadResult read = controlIn_.receive(control_.get());
        if (read == ReadResult::kClosed) {
            return Result::failure(STATUS_DEAD_OBJECT, peer + " closed the session before its hello");
        }
        if (read == ReadResult::kOk && !handleControlFrames()) {
            return Result::failure(STATUS_DEAD_OBJECT,
                                   "the hello of " + peer + " was refused: " +
                                           (helloRefused_.empty() ? "malformed" : helloRefused_));
        }
    }
    if (!helloRoot_) return Result::failure(STATUS_NAME_NOT_FOUND, peer + " publishes no object");
    *root = std::move(helloRoot_);
    return {};
}

// --- control frames ---

namespace {

constexpr const char* kControlUnread = "it does not read its control socket";

}  // namespace

// True means sent or queued for a later flush, not that the peer has read it. `header.dataSize`
// gives the length of `body`, so the two must agree.
bool Session::sendControl(const FrameHeader& header, const uint8_t* body, const int* fds,
                          int fdCount, const uint8_t* table, size_t tableSize) {
    switch (controlOut_.send(control_.get(), header, body, header.dataSize, table, tableSize,
                             fds, fdCount)) {
        case ControlWriter::Outcome::kSent:
            return true;
        case ControlWriter::Outcome::kWaiting:
            Runtime::instance().flushLater(shared_from_this());
            return true;
        case ControlWriter::Outcome::kStuck:
            breakOff(Result::violation(kControlUnread));
            return false;
        case ControlWriter::Outcome::kFailed:
            break;
    }
    // The peer is gone; the event thread sees the end of the stream.
    return false;
}

void Session::drainControl() {
    switch (controlOut_.drain(control_.get())) {
        case ControlWriter::Outcome::kWaiting:
            Runtime::instance().flushLater(shared_from_this());
            break;
        case ControlWriter::Outcome::kStuck:
            breakOff(Result::violation(kControlUnread));
            break;
        default:
            break;
    }
}

void Session::sendAck(uint64_t token) {
    FrameHeader ack{};
    ack.kind = wire::kAck;
    ack.ackToken = token;
    sendControl(ack, nullptr, nullptr, 0);
}

bool Session::peerHungUp() const {
    pollfd probe{control_.get(), POLLRDHUP, 0};
    // A timeout of 0 makes this a look, not a wait, and no data is consumed. poll() reports
    // POLLHUP and POLLERR unasked; if it fails, the answer is false.
    return ::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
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

// The order matters: complete frames are handled first, each claiming its descriptors, and only
// what is left then counts as stray. The idle check waits for the hello, because a session opened
// here may hold nothing until then and would close itself.
bool Session::handleControlFrames() {
    FrameHeader h;
    const uint8_t* body = nullptr;
    Result why;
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
        breakOff(Result::violation("descriptors that no frame takes"));
        return false;
    }
    // The peer's releases and acknowledgements may have let go of the last thing held.
    if (helloSeen_) closeIfIdle();
    return !dead();
}

void Session::closeIfIdle() {
    if (openedHere_ && table_.idle()) breakOff();
}

bool Session::handleControlFrame(const FrameHeader& h, const uint8_t* body) {
    std::vector<UniqueFd> fds;
    // Done for each frame, whatever its kind, so that descriptors stay matched to the frame they
    // came with.
    if (!controlIn_.takeFds(h.fdCount, &fds)) {
        breakOff(Result::violation("control frame does not match its contents"));
        return false;
    }

    // Until the hello is in, whatever comes is judged as one; afterwards a second hello ends up
    // among the unknown frames.
    if (!helloSeen_) return handleHello(h, body);
    switch (h.kind) {
        case wire::kAddConnection:
            return addConnection(fds);
        case wire::kRelease:
            if (!table_.peerReleased(h.handle, h.code)) {
                breakOff(Result::violation("a release of references it did not hold"));
                return false;
            }
            return true;
        case wire::kAck:
            // Once the session is dead its table may already be closed, so an unknown token is
            // then no violation.
            if (!table_.acknowledged(h.ackToken) && !dead()) {
                breakOff(Result::violation("an acknowledgement of nothing"));
                return false;
            }
            return true;
        case wire::kWeakAcquire:
        case wire::kWeakRelease:
        case wire::kPromote:
        case wire::kPromoted:
            return handleWeakFrame(h);
        default:
            breakOff(Result::violation("an unknown control frame"));
            return false;
    }
}

bool Session::handleHello(const FrameHeader& h, const uint8_t* body) {
    // Why the hello is refused, for whoever waits for it, and reported as a violation.
    auto refuse = [this](const std::string& why) {
        helloRefused_ = why;
        breakOff(Result::violation(why));
        return false;
    };
    uint32_t magic = 0;
    if (h.kind != wire::kHello || h.dataSize < 4) return refuse("the first frame is not a hello");
    memcpy(&magic, body, 4);
    if (magic != wire::kMagic) return refuse("the hello does not come from this runtime");
    if (h.code != wire::kProtocolVersion) {
        fprintf(stderr,
                "binder: pid %d speaks protocol version %u, this runtime speaks %u; "
                "session closed\n",
                int(peerPid_), h.code, wire::kProtocolVersion);
        helloRefused_ = "it speaks protocol version " + std::to_string(h.code) + ", this runtime speaks " +
                        std::to_string(wire::kProtocolVersion);
        breakOff();
        return false;
    }
    if (h.objectCount > 1) return refuse("a hello with more than one root");
    // Only a side without an id adopts one: from 0 it takes, say, 7, while a side that already has
    // 7 keeps it whatever the hello says. A hello too short for HelloData leaves the id as it is.
    if (h.dataSize >= sizeof(wire::HelloData) && id() == 0) {
        wire::HelloData hello;
        memcpy(&hello, body, sizeof hello);
        id_.store(hello.sessionId, std::memory_order_release);
    }
    maxSend_.store(h.txnFlags, std::memory_order_relaxed);
    regionSize_.store(regionSizeFor(maxReceive_, h.txnFlags), std::memory_order_relaxed);
    helloSeen_ = true;
    // Opened after the limits are stored, so that a thread let through here finds them set.
    helloGate_.open();
    if (h.objectCount == 1) {
        Frame frame;
        frame.header = h;
        frame.parcel = std::make_unique<AParcel>();
        // The table lies behind the data, so the copy runs to h.size and not just to h.dataSize.
        frame.parcel->data.assign(body, body + h.size);
        if (Result decoded = decodeTable(frame); !decoded.ok()) {
            // A failure with no reason ends the session without reporting a violation.
            if (decoded.reason().empty()) return endFor(decoded);
            return refuse(decoded.reason());
        }
        StrongRef& root = frame.parcel->binders.front();
        if (!root->isRemote()) return refuse("a hello naming our own object");
        helloRoot_ = std::move(root);
    }
    return true;
}

bool Session::addConnection(std::vector<UniqueFd>& fds) {
    if (fds.size() != 1 || !fds[0].valid()) {
        breakOff(Result::violation("a new connection without its socket"));
        return false;
    }
    Connection* connection = dead() ? nullptr : connections_.add(std::move(fds[0]));
    if (!connection) return false;
    Runtime::instance().serveConnection(shared_from_this(), connection);
    return true;
}

// --- the end ---

bool Session::endFor(const Result& failure) {
    breakOff(failure);
    return false;
}

void Session::breakOff(const Result& why) {
    // The first caller does the ending; later calls return here and their reason is dropped, as
    // when finish() follows a violation.
    if (dead_.exchange(true, std::memory_order_acq_rel)) return;
    if (!why.reason().empty()) {
        fprintf(stderr, "binder: protocol violation by pid %d: %s; session closed\n", int(peerPid_),
                why.reason().c_str());
    }
    // shutdown() and not close(): the descriptor stays valid while other threads may be using it,
    // and they see the end of the stream.
    shutdown(control_.get(), SHUT_RDWR);
    // A promotion waiting for its answer hears at once that none will come.
    promotions_.close();
    connections_.close();
    helloGate_.close();
}

std::vector<StrongRef> Session::finish() {
    breakOff();
    // The root of a hello nobody took goes with the rest.
    StrongRef root = std::move(helloRoot_);
    // `root` is destroyed after close() has returned: dropping a proxy's last reference re-enters
    // the session and takes the table's lock.
    return table_.close();
}

std::vector<uint64_t> Session::watchIds() { return connections_.watchIds(); }

}  // namespace binder_host
