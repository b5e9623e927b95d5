// Counts the heap allocations of the whole process. The benchmark binary replaces
// malloc and its relatives, so every allocation of every library passes through here
// (operator new ends in malloc). Counting is off until enabled, so that figures which
// do not use it pay one relaxed load per allocation.
//
// The stats may live in a page shared with the benchmark's other process, which reads
// and enables a service's counting from outside. Safe to use from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

struct AllocStats {
    std::atomic<uint32_t> enabled{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> bytes{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");

struct AllocCount {
    uint64_t allocations = 0;
    uint64_t bytes = 0;
};

// The stats this process counts into: its own until useAllocStats.
AllocStats& allocStats();
// Counts into `shared` from now on (a page another process reads). Call before the
// process starts threads.
void useAllocStats(AllocStats* shared);

inline AllocCount readCount(const AllocStats& stats) {
    return {stats.allocations.load(std::memory_order_relaxed),
            stats.bytes.load(std::memory_order_relaxed)};
}

inline AllocCount operator-(const AllocCount& a, const AllocCount& b) {
    return {a.allocations - b.allocations, a.bytes - b.bytes};
}

}  // namespace bench
