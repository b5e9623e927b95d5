// Process-wide counts of live runtime objects, read by the debug operations.
//
// Parcels and statuses come and go on every call, from every thread at once, so each
// count is split into per-thread shards, each on a cache line of its own: a thread
// adds to its shard without touching a line other threads write, and a read sums the
// shards. The sum is exact once the threads that changed it are done (an object made
// on one thread and freed on another adds to one shard and takes from the other).
// Safe to use from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace binder_host {

// The shard the calling thread adds to, plus one; 0 until the thread's first change.
extern thread_local size_t tCounterShard;
// Gives the calling thread its shard; threads past the count share shards.
size_t assignCounterShard();
inline size_t counterShard() {
    const size_t shard = tCounterShard;
    return shard != 0 ? shard - 1 : assignCounterShard();
}

class ShardedCounter {
  public:
    static constexpr size_t kShards = 32;

    void fetch_add(int64_t delta, std::memory_order order = std::memory_order_relaxed) {
        shards_[counterShard()].value.fetch_add(delta, order);
    }
    void fetch_sub(int64_t delta, std::memory_order order = std::memory_order_relaxed) {
        fetch_add(-delta, order);
    }
    // The sum over the shards.
    int64_t load() const {
        int64_t sum = 0;
        for (const Shard& shard : shards_) sum += shard.value.load(std::memory_order_acquire);
        return sum;
    }

  private:
    struct alignas(64) Shard {
        std::atomic<int64_t> value{0};
    };
    Shard shards_[kShards];
};

struct Counters {
    ShardedCounter localBinders;
    ShardedCounter proxies;
    ShardedCounter parcels;
    ShardedCounter statuses;
    ShardedCounter weakRefs;
    ShardedCounter peerWeakHolds;
};

// Constant-initialised and trivially destructible: usable from the first static
// initialiser to the last exit-time release, with no guard to read on every use.
extern Counters gCounters;
inline Counters& counters() { return gCounters; }

}  // namespace binder_host
