// The handle table's weak holds: the peer's on our exports, and this process's weak
// references to the peer's objects (handle_table.h).
#include "counters.h"
#include "handle_table.h"

namespace binder_host {

void HandleTable::countPeerWeakHold(bool held) {
    counters().peerWeakHolds.fetch_add(held ? 1 : -1, std::memory_order_relaxed);
}

// --- the peer's weak holds on our objects ---

bool HandleTable::peerWeakAcquired(uint64_t handle, uint64_t count) {
    MutexLock lock(mutex_);
    auto it = exports_.find(handle);
    if (it == exports_.end() || count == 0) return false;
    Export& e = it->second;
    if (e.weak == 0) {
        // The entry exists, so it holds the binder strongly or its memory weakly.
        e.memory = WeakRef::retain(e.object());
        countPeerWeakHold(true);
    }
    e.weak += count;
    return true;
}

bool HandleTable::peerWeakReleased(uint64_t handle, uint64_t count) {
    // The memory's last weak reference may free a proxy, and with it a session: after
    // the lock.
    WeakRef dropped;
    MutexLock lock(mutex_);
    auto it = exports_.find(handle);
    if (it == exports_.end() || count == 0 || count > it->second.weak) return false;
    Export& e = it->second;
    if ((e.weak -= count) == 0) {
        countPeerWeakHold(false);
        if (e.sent == 0) {
            exportHandles_.erase(e.memory.get());
            dropped = std::move(e.memory);
            exports_.erase(it);
        } else {
            dropped = std::move(e.memory);
        }
    }
    return true;
}

HandleTable::Promotion HandleTable::promoteForPeer(uint64_t handle) {
    RefDrops drops;
    MutexLock lock(mutex_);
    auto it = exports_.find(handle);
    if (closed_) return Promotion::kNotHeldWeakly;
    // A handle sent once and no longer held at all: the peer gave back its weak hold on
    // a gone object while this promotion was on its way.
    if (it == exports_.end()) {
        return handle != 0 && handle < nextHandle_ ? Promotion::kGone : Promotion::kNotHeldWeakly;
    }
    if (it->second.weak == 0) return Promotion::kNotHeldWeakly;
    Export& e = it->second;
    // The check and the taking are one step: the object either still has a strong
    // reference, which now becomes the entry's, or is gone for good.
    StrongRef object = StrongRef::tryRetain(e.object());
    if (!object) return Promotion::kGone;
    if (e.sent++ == 0) {
        e.binder = std::move(object);
    } else {
        drops.add(std::move(object));
    }
    return Promotion::kPromoted;
}

// --- this process's weak references to the peer's objects ---

bool HandleTable::weakReferenceMade(uint64_t handle) {
    MutexLock lock(mutex_);
    if (closed_ || ++weakRefs_[handle] > 1) return false;
    auto pending = weakReleases_.find(handle);
    if (pending == weakReleases_.end()) return true;
    if (--pending->second == 0) weakReleases_.erase(pending);
    return false;
}

bool HandleTable::weakReferenceGone(uint64_t handle) {
    MutexLock lock(mutex_);
    auto it = weakRefs_.find(handle);
    if (closed_ || it == weakRefs_.end() || --it->second > 0) return false;
    weakRefs_.erase(it);
    // A gone object's hold was given back already.
    if (goneObjects_.erase(handle) != 0) return false;
    const bool first = releases_.empty() && weakReleases_.empty();
    ++weakReleases_[handle];
    return first;
}

bool HandleTable::weakObjectGone(uint64_t handle) {
    MutexLock lock(mutex_);
    if (closed_ || weakRefs_.count(handle) == 0 || !goneObjects_.insert(handle).second) {
        return false;
    }
    const bool first = releases_.empty() && weakReleases_.empty();
    ++weakReleases_[handle];
    return first;
}

bool HandleTable::weakObjectKnownGone(uint64_t handle) const {
    MutexLock lock(mutex_);
    return goneObjects_.count(handle) != 0;
}

std::vector<std::pair<uint64_t, uint64_t>> HandleTable::takeWeakReleases() {
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    MutexLock lock(mutex_);
    taken.assign(weakReleases_.begin(), weakReleases_.end());
    weakReleases_.clear();
    return taken;
}

StrongRef HandleTable::liveProxy(uint64_t handle) {
    MutexLock lock(mutex_);
    auto it = imports_.find(handle);
    if (it == imports_.end()) return {};
    Import& import = it->second;
    StrongRef proxy = StrongRef::tryRetain(import.proxy);
    if (proxy) {
        // Taken again before its batch: live once more.
        import.unused = false;
        count(import, true);
    }
    return proxy;
}

}  // namespace binder_host
