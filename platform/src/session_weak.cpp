// A session's part in weak references across processes (docs/wire.md, "Weak
// references"): telling the peer of this process's first and last weak reference to
// each of its objects, asking it for promotions, and answering its own.
#include "runtime.h"
#include "session.h"

namespace binder_host {

using wire::FrameHeader;

namespace {

FrameHeader weakFrame(wire::Kind kind, uint64_t handle, uint32_t code, uint64_t token) {
    FrameHeader h{};
    h.kind = kind;
    h.handle = handle;
    h.code = code;
    h.ackToken = token;
    return h;
}

}  // namespace

void Session::weakReferenceMade(uint64_t handle) {
    if (dead()) return;
    // Sent at once, while the caller's strong reference keeps the handle at the peer:
    // its release can only follow on the same socket.
    if (table_.weakReferenceMade(handle)) {
        sendControl(weakFrame(wire::kWeakAcquire, handle, 1, 0), nullptr, nullptr, 0);
    }
}

void Session::weakReferenceGone(uint64_t handle) {
    if (table_.weakReferenceGone(handle) && !dead()) {
        Runtime::instance().flushLater(shared_from_this());
    }
}

StrongRef Session::promote(uint64_t handle, std::string_view descriptor, int32_t stability) {
    // A proxy with users is its own promotion, also once the owner has died.
    if (StrongRef live = table_.liveProxy(handle)) return live;
    // The answer comes through the event thread: there, as in a destroy callback that
    // a peer's release runs, waiting for it would wait forever.
    if (dead() || EventLoop::onEventThread() || table_.weakObjectKnownGone(handle)) return {};
    const uint64_t token = promotions_.start(handle);
    if (token == 0) return {};
    sendControl(weakFrame(wire::kPromote, handle, 0, token), nullptr, nullptr, 0);
    if (!promotions_.wait(token)) {
        // Refused: the object is gone for good, and the hold on it of no more use; the
        // session need not stay open for it.
        if (!dead() && table_.weakObjectGone(handle)) {
            Runtime::instance().flushLater(shared_from_this());
        }
        return {};
    }
    // The peer counted one more reference sent: it is received like any other.
    return importProxy(handle, descriptor, stability);
}

bool Session::handleWeakFrame(const FrameHeader& h) {
    if (h.size != 0 || h.fdCount != 0) {
        breakOff(Result::violation("a weak-reference frame with contents"));
        return false;
    }
    switch (h.kind) {
        case wire::kWeakAcquire:
            if (!table_.peerWeakAcquired(h.handle, h.code)) {
                breakOff(Result::violation("a weak hold of a handle it does not hold"));
                return false;
            }
            return true;
        case wire::kWeakRelease:
            if (!table_.peerWeakReleased(h.handle, h.code)) {
                breakOff(Result::violation("a weak release of holds it did not have"));
                return false;
            }
            return true;
        case wire::kPromote: {
            const HandleTable::Promotion promotion = table_.promoteForPeer(h.handle);
            if (promotion == HandleTable::Promotion::kNotHeldWeakly) {
                if (dead()) return false;
                breakOff(Result::violation("a promotion of a handle it does not hold weakly"));
                return false;
            }
            const uint32_t promoted = promotion == HandleTable::Promotion::kPromoted ? 1 : 0;
            sendControl(weakFrame(wire::kPromoted, h.handle, promoted, h.ackToken), nullptr,
                        nullptr, 0);
            return true;
        }
        default:  // wire::kPromoted
            if (h.code > 1 || !promotions_.answer(h.ackToken, h.handle, h.code == 1)) {
                breakOff(Result::violation("an answer to no promotion"));
                return false;
            }
            return true;
    }
}

}  // namespace binder_host
