// What a session does with references: the binder table of each frame, turned into
// and from handles through the session's handle table, and the release batches.
#include <algorithm>
#include <cstring>
#include <string>

#include "proxy.h"
#include "runtime.h"
#include "session.h"

namespace binder_host {

using wire::FrameHeader;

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
    drainControl();
    // The last references of the unused proxies: each adds its release to this batch.
    if (table_.dropUnusedProxies()) Runtime::instance().flushLater(shared_from_this());
    sendCounts(wire::kRelease, table_.takeReleases());
    sendCounts(wire::kWeakRelease, table_.takeWeakReleases());
    closeIfIdle();
}

void Session::sendCounts(wire::Kind kind, const std::vector<std::pair<uint64_t, uint64_t>>& counts) {
    for (auto [handle, count] : counts) {
        while (count > 0 && !dead()) {
            FrameHeader h{};
            h.kind = kind;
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

Result Session::encodeTable(const AParcel& parcel, std::vector<uint8_t>& table,
                            std::vector<StrongRef>* held) {
    table.clear();
    // Checked first, so that nothing is exported for a frame that cannot go out.
    for (const StrongRef& b : parcel.binders) {
        if (strlen(b->descriptor()) > wire::kMaxDescriptor) {
            return Result::failure(STATUS_FAILED_TRANSACTION, "a binder's descriptor is longer than " +
                                                                      std::to_string(wire::kMaxDescriptor) + " bytes");
        }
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
            if (entry.handle == 0) return Result::failure(STATUS_DEAD_OBJECT, "the session has ended");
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
    return {};
}

Result Session::decodeTable(Frame& frame) {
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
    for (uint16_t i = 0; i < frame.header.objectCount; ++i) {
        wire::ObjectEntry entry;
        if (left < sizeof entry) return Result::violation("binder table cut short");
        memcpy(&entry, p, sizeof entry);
        p += sizeof entry;
        left -= sizeof entry;
        StrongRef binder;
        if (entry.kind == wire::kSenderObject) {
            size_t span = wire::pad8(entry.descriptorLength);
            if (entry.descriptorLength > wire::kMaxDescriptor || span > left || entry.handle == 0) {
                return Result::violation("malformed binder entry");
            }
            const auto* descriptor = reinterpret_cast<const char*>(p);
            if (memchr(descriptor, 0, entry.descriptorLength) != nullptr) {
                return Result::violation("malformed descriptor");
            }
            p += span;
            left -= span;
            binder = importProxy(entry.handle, std::string_view(descriptor, entry.descriptorLength),
                                 entry.stability);
            if (!binder) return Result::failure(STATUS_DEAD_OBJECT, "");  // the session has ended
        } else if (entry.kind == wire::kReceiverObject && entry.descriptorLength == 0) {
            binder = table_.find(entry.handle);
            if (!binder) return Result::violation("a reference to an unknown handle");
        } else if (entry.kind == wire::kReceiverObjectElsewhere &&
                   entry.descriptorLength == sizeof(uint64_t) && left >= sizeof(uint64_t)) {
            uint64_t sessionId;
            memcpy(&sessionId, p, sizeof sessionId);
            p += sizeof sessionId;
            left -= sizeof sessionId;
            binder = findExportElsewhere(sessionId, entry.handle);
            if (!binder) return Result::violation("a reference to an unknown handle");
        } else {
            return Result::violation("malformed binder entry");
        }
        frame.parcel->binders.push_back(std::move(binder));
    }
    return {};
}

}  // namespace binder_host
