/*
 * Keeps the books on handles shared with a peer: exports count how often an own object was sent,
 * imports hold the proxies for the peer's objects. An unused proxy goes in steps: proxyMayBeUnused
 * queues it, dropUnusedProxies gives up the table's own reference, and proxyGone records the
 * release that takeReleases hands out. One mutex covers it all, and a RefDrops is declared ahead
 * of the lock so that it is destroyed only once the mutex is free. After close nothing new is
 * sent, held or queued.
 */
#include "handle_table.h"

#include "counters.h"

namespace binder_host {

void HandleTable::count(Import& import, bool live) {
    // The flag makes this repeatable: counting the same import in or out twice changes the total
    // once.
    if (import.counted == live) return;
    import.counted = live;
    counters().proxies.fetch_add(live ? 1 : -1, std::memory_order_relaxed);
}

// --- exports ---

uint64_t HandleTable::send(AIBinder* binder) {
    MutexLock lock(mutex_);
    if (closed_) return 0;
    auto known = exportHandles_.find(binder);
    if (known != exportHandles_.end()) {
        // The object keeps its handle while the entry lasts, and each send adds one more that the
        // peer has to give back.
        Export& e = exports_.at(known->second);
        // Held only weakly until now: the caller's reference proves the object lives.
        if (e.sent++ == 0) e.binder = StrongRef::retain(binder);
        return known->second;
    }
    uint64_t handle = nextHandle_++;
    exports_.emplace(handle, Export{StrongRef::retain(binder), 1, 0, WeakRef()});
    exportHandles_.emplace(binder, handle);
    return handle;
}

StrongRef HandleTable::find(uint64_t handle) {
    MutexLock lock(mutex_);
    auto it = exports_.find(handle);
    // A handle held only weakly reaches nothing until it is promoted.
    return it == exports_.end() ? StrongRef() : StrongRef::retain(it->second.binder.get());
}

bool HandleTable::peerReleased(uint64_t handle, uint64_t count) {
    RefDrops drops;
    MutexLock lock(mutex_);
    auto it = exports_.find(handle);
    // More than was sent is refused, so `sent` cannot wrap. After 3 sends, a release of 2 leaves
    // 1, and another release of 2 returns false.
    if (it == exports_.end() || count == 0 || count > it->second.sent) return false;
    Export& e = it->second;
    if ((e.sent -= count) == 0) {
        // A weak hold keeps the entry (and the memory), not the object.
        if (e.weak == 0) exportHandles_.erase(e.binder.get());
        // Moved out only after the erase above, which reads the object's address from it.
        drops.add(std::move(e.binder));
        if (e.weak == 0) exports_.erase(it);
    }
    return true;
}

// --- acknowledgements ---

uint64_t HandleTable::holdUntilAck(std::vector<StrongRef> held) {
    RefDrops drops;
    MutexLock lock(mutex_);
    if (closed_) {
        drops.add(std::move(held));
        return 0;
    }
    uint64_t token = nextAck_++;
    ackHolds_.emplace(token, std::move(held));
    return token;
}

bool HandleTable::acknowledged(uint64_t token) {
    RefDrops drops;
    MutexLock lock(mutex_);
    auto it = ackHolds_.find(token);
    // Closing empties the holds, so a late acknowledgement is then accepted; before that, an
    // unknown or repeated token gives false.
    if (it == ackHolds_.end()) return closed_;
    drops.add(std::move(it->second));
    ackHolds_.erase(it);
    return true;
}

// --- imports ---

void HandleTable::retire(uint64_t handle) {
    // The handle must be in imports_ and the mutex held, as neither is checked here. Keyed by
    // proxy from now on, the entry leaves its handle free for a new import.
    auto it = imports_.find(handle);
    retired_.emplace(it->second.proxy, std::move(it->second));
    imports_.erase(it);
}

bool HandleTable::proxyMayBeUnused(uint64_t handle, const AIBinder* proxy) {
    MutexLock lock(mutex_);
    auto it = imports_.find(handle);
    if (closed_ || it == imports_.end() || it->second.proxy != proxy) return false;
    Import& import = it->second;
    // Only the table's own reference left: nobody uses the proxy any more, and it
    // counts as gone, though it waits for the batch in case its handle comes back.
    if (!import.own || import.unused || proxy->strongCount() != 1) return false;
    import.unused = true;
    count(import, false);
    // Still in the list from an earlier time, so it must not be added again; setting `unused` is
    // enough for the next batch to see it.
    if (import.queued) return false;
    import.queued = true;
    // True goes only to the caller whose entry starts an empty list, so a batch is announced once.
    const bool first = unused_.empty();
    unused_.emplace_back(handle, proxy);
    return first;
}

bool HandleTable::proxyGone(uint64_t handle, const AIBinder* proxy, bool tellPeer) {
    MutexLock lock(mutex_);
    Import gone;
    // The proxy is compared too, because the handle may by now belong to a newer one; the old
    // entry is then found in retired_.
    if (auto it = imports_.find(handle); it != imports_.end() && it->second.proxy == proxy) {
        gone = std::move(it->second);
        imports_.erase(it);
    } else if (auto old = retired_.find(proxy); old != retired_.end()) {
        gone = std::move(old->second);
        retired_.erase(old);
    } else {
        return false;
    }
    // Done before the check for a closed table, since proxies may outlive the close and still have
    // to leave the count.
    count(gone, false);
    if (closed_ || !tellPeer) return false;
    // A release that comes late is harmless; only one that came early would not be.
    const bool first = releases_.empty();
    // Releases for one handle add up: an old proxy that received 2 and a newer one that received 3
    // make a single release of 5.
    releases_[handle] += gone.received;
    return first;
}

bool HandleTable::dropUnusedProxies() {
    RefDrops drops;
    MutexLock lock(mutex_);
    // Entries that stay are moved to the front as the loop goes. `kept` never passes the entry
    // being read, so no unread one is overwritten.
    size_t kept = 0;
    for (auto& [handle, proxy] : unused_) {
        auto it = imports_.find(handle);
        if (it == imports_.end() || it->second.proxy != proxy) continue;
        Import& import = it->second;
        if (import.unused && import.revived) {
            // Used since it first waited: it waits for the next batch.
            import.revived = false;
            unused_[kept++] = {handle, proxy};
            continue;
        }
        import.queued = false;
        import.revived = false;
        // In use again: it leaves the list and the table keeps its own reference.
        if (!import.unused) continue;
        import.unused = false;
        if (proxy->strongCount() > 1) {
            // Promoted from a weak reference meanwhile.
            count(import, true);
            continue;
        }
        // The entry itself stays in imports_ until proxyGone takes it out, as its count of
        // received handles is still needed for the release.
        drops.add(std::move(import.own));
    }
    unused_.resize(kept);
    return kept != 0;
}

std::vector<std::pair<uint64_t, uint64_t>> HandleTable::takeReleases() {
    std::vector<std::pair<uint64_t, uint64_t>> taken;
    MutexLock lock(mutex_);
    taken.assign(releases_.begin(), releases_.end());
    // Cleared under the same lock as the copy, so no release is lost or taken twice, and the next
    // one recorded counts as the first again.
    releases_.clear();
    return taken;
}

// --- the end ---

std::vector<StrongRef> HandleTable::close() {
    std::vector<StrongRef> live;
    RefDrops drops;
    std::vector<WeakRef> weakDrops;
    MutexLock lock(mutex_);
    // Set under the same lock that empties the tables, so no send or hold can slip in an entry
    // afterwards.
    closed_ = true;
    for (auto& [handle, e] : exports_) {
        drops.add(std::move(e.binder));
        if (e.weak != 0) countPeerWeakHold(false);
        weakDrops.push_back(std::move(e.memory));
    }
    exports_.clear();
    exportHandles_.clear();
    for (auto& [token, held] : ackHolds_) drops.add(std::move(held));
    ackHolds_.clear();
    // The entries stay until their proxies go, for the debug counters.
    for (auto& [handle, import] : imports_) {
        // A proxy whose last strong reference has already gone cannot be retained and is left out
        // of the result.
        if (StrongRef proxy = StrongRef::tryRetain(import.proxy)) live.push_back(std::move(proxy));
        drops.add(std::move(import.own));
        import.unused = false;
        import.queued = false;
        import.revived = false;
    }
    unused_.clear();
    releases_.clear();
    weakRefs_.clear();
    weakReleases_.clear();
    goneObjects_.clear();
    return live;
}

bool HandleTable::idle() const {
    MutexLock lock(mutex_);
    // Imports and retired proxies outlast close, so a closed table is not idle until proxyGone has
    // been called for each of them.
    return exports_.empty() && imports_.empty() && retired_.empty() && unused_.empty() &&
           releases_.empty() && weakRefs_.size() == goneObjects_.size() && weakReleases_.empty() && ackHolds_.empty();
}

size_t HandleTable::exportCount() const {
    MutexLock lock(mutex_);
    return exports_.size();
}

size_t HandleTable::importCount() const {
    MutexLock lock(mutex_);
    return imports_.size();
}

}  // namespace binder_host
