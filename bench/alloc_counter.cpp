// The replacements of malloc and its relatives: count, then hand over to the C
// library's own allocator through its exported entry points. Built with -fno-builtin
// so that the compiler does not turn these bodies back into calls of themselves.
#include "alloc_counter.h"

#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void __libc_free(void* memory);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace bench {
namespace {

// Both are constant-initialised, so a malloc that runs before any dynamic initialiser already
// finds a valid pointer and zero counters.
AllocStats ownStats;
std::atomic<AllocStats*> currentStats{&ownStats};

// Runs inside malloc, so it must not allocate itself: that would recurse. The wrappers call it
// before the allocator, so it counts requests, including ones that then fail.
inline void count(size_t bytes) {
    AllocStats* stats = currentStats.load(std::memory_order_relaxed);
    if (stats->enabled.load(std::memory_order_relaxed) == 0) return;
    stats->allocations.fetch_add(1, std::memory_order_relaxed);
    stats->bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

AllocStats& allocStats() { return *currentStats.load(std::memory_order_relaxed); }

void useAllocStats(AllocStats* shared) { currentStats.store(shared, std::memory_order_relaxed); }

}  // namespace bench

extern "C" {

void* malloc(size_t size) noexcept {
    bench::count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    // The allocator gets both factors, not the product, so its own overflow check stays in force;
    // the product serves the statistics only.
    bench::count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) noexcept {
    // A realloc counts as one allocation of its whole new size: growing 100 bytes to 150 adds 150,
    // not 50, even if the block stays in place.
    bench::count(size);
    return __libc_realloc(memory, size);
}

void free(void* memory) noexcept { __libc_free(memory); }

void* memalign(size_t alignment, size_t size) noexcept {
    bench::count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    bench::count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size) noexcept {
    // 24 fails the power-of-two test (24 & 23 is 16); 4 passes it but fails the pointer-size test
    // where pointers have 8 bytes. Rejected requests are not counted.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) {
        return EINVAL;
    }
    bench::count(size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *memory = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    bench::count(size);
    return __libc_valloc(size);
}

void* pvalloc(size_t size) noexcept {
    bench::count(size);
    return __libc_pvalloc(size);
}

}  // extern "C"
