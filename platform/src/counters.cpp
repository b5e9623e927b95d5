/*
 * Holds the process-wide counters, hands each thread its shard, and exports the totals as debug
 * calls.
 */
#include "counters.h"

#include <binder_host/binder_host.h>

#include <atomic>
#include <type_traits>

namespace binder_host {

// Constant-initialised, so reading it needs no guard.
thread_local size_t tCounterShard = 0;

size_t assignCounterShard() {
    static std::atomic<size_t> next{0};
    // Shards go round robin, stored plus one since 0 means none yet: the 33rd thread gets 32 % 32
    // + 1 = 1, sharing shard 0 with the first.
    tCounterShard = next.fetch_add(1, std::memory_order_relaxed) % ShardedCounter::kShards + 1;
    return tCounterShard - 1;
}

Counters gCounters;
static_assert(std::is_trivially_destructible_v<Counters>, "released binders may count down after exit");

}  // namespace binder_host

using binder_host::counters;

// A read during changes can miss an add on one shard yet see its matching subtraction on another.
int64_t ABinderHost_debugLiveLocalBinders() { return counters().localBinders.load(); }
int64_t ABinderHost_debugLiveProxies() { return counters().proxies.load(); }
int64_t ABinderHost_debugLiveParcels() { return counters().parcels.load(); }
int64_t ABinderHost_debugLiveStatuses() { return counters().statuses.load(); }
int64_t ABinderHost_debugLiveWeakRefs() { return counters().weakRefs.load(); }
int64_t ABinderHost_debugPeerWeakHolds() { return counters().peerWeakHolds.load(); }
