// One session's references, by handle: our objects the peer holds (exports), the peer's
// objects held here (imports, as proxies), proxies kept until the next release batch,
// the releases waiting for that batch, and references held until the peer
// acknowledges a frame.
//
// Handles are drawn by the side that exports. The peer's count of received references
// per handle is mirrored on both sides: an export lives while the peer has received
// more references than it has released, and a proxy releases exactly what it
// received. A proxy whose users all let go is kept by the table until the next batch,
// so that a handle passed with every call finds its proxy again; a handle that comes
// back while its release is on its way gets a new proxy counting its own receipts.
//
// Weak holds are counted per handle beside the strong ones (handle_table_weak.cpp): the
// peer's on our exports, which keep the binder's memory but never the object, and this
// process's weak references to the peer's objects, whose first and last are told to
// the peer.
//
// Safe to call from any thread. References the table lets go of are given back after
// its lock is released (a proxy's last release calls back into the table).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binder.h"
#include "ref.h"
#include "thread_safety.h"

namespace binder_host {

class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // --- our objects, held by the peer ---

    // The handle under which `binder` goes to the peer, counting one more reference
    // the peer receives; 0 once the table is closed.
    [[nodiscard]] uint64_t send(AIBinder* binder) EXCLUDES(mutex_);
    // A new reference to our object `handle`, or empty when the peer holds no such handle.
    [[nodiscard]] StrongRef find(uint64_t handle) EXCLUDES(mutex_);
    // The peer dropped `count` of its references to `handle`. False when it held fewer
    // (or `count` is 0): a protocol violation.
    [[nodiscard]] bool peerReleased(uint64_t handle, uint64_t count) EXCLUDES(mutex_);

    // --- weak holds of the peer on our objects ---

    // The peer holds our `handle` weakly `count` more times. False when it holds no
    // such handle (or `count` is 0): a protocol violation.
    [[nodiscard]] bool peerWeakAcquired(uint64_t handle, uint64_t count) EXCLUDES(mutex_);
    // The peer dropped `count` of its weak holds on `handle`. False when it held fewer
    // (or `count` is 0): a protocol violation.
    [[nodiscard]] bool peerWeakReleased(uint64_t handle, uint64_t count) EXCLUDES(mutex_);
    // The peer asks for a strong reference to `handle`, which it holds weakly: while
    // the object lives, one more reference is counted as sent, in one step with the
    // check, so that the object cannot go in between. A handle no longer held at all
    // is gone (the peer may have given back a gone object's hold meanwhile); one held
    // only strongly, or never sent, is a protocol violation.
    enum class Promotion { kPromoted, kGone, kNotHeldWeakly };
    [[nodiscard]] Promotion promoteForPeer(uint64_t handle) EXCLUDES(mutex_);

    // --- references held until the peer has read a frame ---

    // Keeps `held` until acknowledged(token); returns the token, or 0 (and lets the
    // references go) once the table is closed.
    [[nodiscard]] uint64_t holdUntilAck(std::vector<StrongRef> held) EXCLUDES(mutex_);
    // Lets go of what `token` held. False when the token is unknown while the table is
    // open: a protocol violation.
    [[nodiscard]] bool acknowledged(uint64_t token) EXCLUDES(mutex_);

    // --- the peer's objects, held here ---

    // The proxy for the peer's `handle`, counting one more reference received: the
    // known proxy while it lives, else a new one from `make()` (an AIBinder* with one
    // strong reference, which becomes the caller's). Empty once the table is closed.
    template <typename Make>
    [[nodiscard]] StrongRef receive(uint64_t handle, Make&& make) EXCLUDES(mutex_);
    // `proxy` of `handle` is down to one strong reference: if it is the table's own,
    // the proxy counts as unused and waits for the next batch. True when that batch
    // must be scheduled: for the first unused proxy since the last batch, since the
    // batch scheduled then takes every one that joins it (a handle passed with every
    // call asks for one batch, not one per call).
    [[nodiscard]] bool proxyMayBeUnused(uint64_t handle, const AIBinder* proxy) EXCLUDES(mutex_);
    // `proxy`'s last strong reference went. With `tellPeer`, what it received is
    // released with the next batch; true when that batch must be scheduled.
    [[nodiscard]] bool proxyGone(uint64_t handle, const AIBinder* proxy, bool tellPeer)
            EXCLUDES(mutex_);
    // A batch, in two steps: gives up the proxies still unused (their last release
    // comes back through proxyGone), then takes the releases to send, as (handle,
    // count) pairs. A proxy that was taken again since it first waited is used between
    // batches, so it waits for the next one instead: true when that batch must be
    // scheduled.
    bool dropUnusedProxies() EXCLUDES(mutex_);
    [[nodiscard]] std::vector<std::pair<uint64_t, uint64_t>> takeReleases() EXCLUDES(mutex_);

    // --- this process's weak references to the peer's objects ---

    // A weak reference to the peer's `handle` was made here. True when the peer must
    // be told (WeakAcquire): the first one, unless a weak release of the handle is
    // still waiting for its batch, which it takes back instead.
    [[nodiscard]] bool weakReferenceMade(uint64_t handle) EXCLUDES(mutex_);
    // One went. When it was the last, the peer is told with the next batch: true when
    // that batch must be scheduled.
    [[nodiscard]] bool weakReferenceGone(uint64_t handle) EXCLUDES(mutex_);
    // The peer answered that the object `handle` is gone: this process's weak hold on
    // it is given back with the next batch (true when that batch must be scheduled),
    // though weak references to it remain here, and no later promotion asks.
    [[nodiscard]] bool weakObjectGone(uint64_t handle) EXCLUDES(mutex_);
    [[nodiscard]] bool weakObjectKnownGone(uint64_t handle) const EXCLUDES(mutex_);
    // The weak releases of a batch, as (handle, count) pairs.
    [[nodiscard]] std::vector<std::pair<uint64_t, uint64_t>> takeWeakReleases() EXCLUDES(mutex_);
    // A new strong reference to the live proxy of `handle`, or empty when none lives
    // (also after the table is closed).
    [[nodiscard]] StrongRef liveProxy(uint64_t handle) EXCLUDES(mutex_);

    // --- the end ---

    // Closes the table: lets go of the exports, the acknowledgement holds and the
    // table's own proxy references, and returns the live proxies (each with a strong
    // reference) whose death recipients must run. Any number of times.
    [[nodiscard]] std::vector<StrongRef> close() EXCLUDES(mutex_);

    // Nothing is held either way, strongly or weakly: no export, no proxy, nothing
    // waiting for a batch or an acknowledgement.
    [[nodiscard]] bool idle() const EXCLUDES(mutex_);

    // Debug view, for tests: exports and proxies the table knows.
    [[nodiscard]] size_t exportCount() const EXCLUDES(mutex_);
    [[nodiscard]] size_t importCount() const EXCLUDES(mutex_);

private:
    struct Export {
        StrongRef binder;  // while `sent` is not 0
        uint64_t sent;     // references the peer received and has not released
        uint64_t weak = 0;  // the peer's weak holds
        WeakRef memory;     // while `weak` is not 0: the binder's memory, for promotions
        AIBinder* object() const { return binder ? binder.get() : memory.get(); }
    };
    struct Import {
        AIBinder* proxy;     // counted by `own` and the proxy's users, not by the entry
        uint64_t received;   // references of the handle received for this proxy
        StrongRef own;       // the table's reference, kept until a batch finds it unused
        bool unused = false;   // only `own` holds the proxy; waiting for the batch
        bool counted = false;  // among the live proxies of the debug counters
        bool queued = false;   // in unused_ (once, however often it was unused since)
        bool revived = false;  // taken again while queued: used since the last batch
    };

    // Moves the entry of a proxy that is going (strong count 0) aside, out of the
    // handle's way, so that its receipts are still released when it is gone.
    void retire(uint64_t handle) REQUIRES(mutex_);
    static void count(Import& import, bool live);
    static void countPeerWeakHold(bool held);

    mutable Mutex mutex_;
    bool closed_ GUARDED_BY(mutex_) = false;
    uint64_t nextHandle_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Export> exports_ GUARDED_BY(mutex_);
    std::unordered_map<const AIBinder*, uint64_t> exportHandles_ GUARDED_BY(mutex_);
    std::unordered_map<uint64_t, Import> imports_ GUARDED_BY(mutex_);
    // Proxies whose last reference went before their entry could be replaced.
    std::unordered_map<const AIBinder*, Import> retired_ GUARDED_BY(mutex_);
    std::vector<std::pair<uint64_t, const AIBinder*>> unused_ GUARDED_BY(mutex_);
    std::unordered_map<uint64_t, uint64_t> releases_ GUARDED_BY(mutex_);
    // This process's weak references by handle, and the releases of the last ones
    // waiting for their batch.
    std::unordered_map<uint64_t, uint64_t> weakRefs_ GUARDED_BY(mutex_);
    std::unordered_map<uint64_t, uint64_t> weakReleases_ GUARDED_BY(mutex_);
    // Handles of weakRefs_ whose objects the peer said are gone: their hold is given back.
    std::unordered_set<uint64_t> goneObjects_ GUARDED_BY(mutex_);
    uint64_t nextAck_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, std::vector<StrongRef>> ackHolds_ GUARDED_BY(mutex_);
};

template <typename Make>
StrongRef HandleTable::receive(uint64_t handle, Make&& make) {
    MutexLock lock(mutex_);
    if (closed_) return {};
    auto it = imports_.find(handle);
    if (it != imports_.end()) {
        Import& known = it->second;
        if (StrongRef proxy = StrongRef::tryRetain(known.proxy)) {
            ++known.received;
            // Taken again before its batch: live once more.
            known.unused = false;
            known.revived = known.queued;
            count(known, true);
            return proxy;
        }
        retire(handle);
    }
    StrongRef proxy = StrongRef::adopt(make());
    Import& fresh = imports_.emplace(handle, Import{proxy.get(), 1, StrongRef::retain(proxy.get()),
                                                    false, false})
                            .first->second;
    count(fresh, true);
    return proxy;
}

}  // namespace binder_host
