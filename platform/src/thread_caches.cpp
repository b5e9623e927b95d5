#include "thread_caches.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace binder_host {
namespace {

constexpr size_t kCachedPerThread = 8;
// A thread keeps at most this much buffer memory, and at most two buffers above the
// small size: one for a large request and one for a large reply.
constexpr size_t kKeptBytesPerThread = 8 * 1024 * 1024;
constexpr size_t kSmallBuffer = 256 * 1024;
constexpr size_t kLargeBuffersKept = 2;

struct ThreadCaches;
// This thread's caches while they exist: from the first object or buffer the thread
// gives back (taking never makes them) until thread exit, after which what is freed
// goes straight back to the heap. Constant-initialised, so reading it costs no guard.
thread_local ThreadCaches* tCaches = nullptr;
// True once this thread's caches are gone: none are made again.
thread_local bool tCachesEnded = false;

// Fixed arrays with running tallies, so that taking and giving back is a few loads
// and stores on the hot path of every call.
struct ThreadCaches {
    void* blocks[kCachedKinds][kCachedPerThread] = {};
    size_t blockCount[kCachedKinds] = {};
    ParcelStorage storage[kCachedPerThread];
    size_t storageCount = 0;
    // Over storage[0, storageCount): the data buffers' capacity, and how many of them
    // are above the small size.
    size_t keptBytes = 0;
    size_t largeKept = 0;

    ThreadCaches() { tCaches = this; }
    ~ThreadCaches() {
        tCaches = nullptr;
        tCachesEnded = true;
        for (size_t kind = 0; kind < kCachedKinds; ++kind) {
            for (size_t i = 0; i < blockCount[kind]; ++i) free(blocks[kind][i]);
        }
    }

    // Counts `data` in or out of the tallies.
    void tally(const ByteBuffer& data, bool in) {
        const size_t capacity = data.capacity();
        const size_t large = capacity > kSmallBuffer ? 1 : 0;
        if (in) {
            keptBytes += capacity;
            largeKept += large;
        } else {
            keptBytes -= capacity;
            largeKept -= large;
        }
    }
};

// This thread's caches, made on first use; null once they are gone.
ThreadCaches* caches() {
    if (tCaches || tCachesEnded) return tCaches;
    thread_local ThreadCaches instance;
    return tCaches;
}

}  // namespace

void* cachedAllocate(size_t size, int kind) {
    ThreadCaches* c = tCaches;
    if (c && c->blockCount[kind] > 0) return c->blocks[kind][--c->blockCount[kind]];
    if (void* block = malloc(size)) return block;
    throw std::bad_alloc();
}

void cachedFree(void* memory, int kind) {
    ThreadCaches* c = caches();
    if (c && c->blockCount[kind] < kCachedPerThread) {
        c->blocks[kind][c->blockCount[kind]++] = memory;
    } else {
        free(memory);
    }
}

// A slot of the cache past storageCount holds storage without memory (what the last
// parcel to take from it had), so that taking and giving back are swaps.
void takeParcelStorage(ByteBuffer& data, std::vector<StrongRef>& binders) {
    ThreadCaches* c = tCaches;
    if (!c || c->storageCount == 0) return;
    ParcelStorage& slot = c->storage[--c->storageCount];
    c->tally(slot.data, false);
    data.swap(slot.data);
    binders.swap(slot.binders);
}

void returnParcelStorage(ByteBuffer& data, std::vector<StrongRef>& binders) {
    binders.clear();
    data.clear();
    ThreadCaches* c = caches();
    if (!c) return;
    const size_t capacity = data.capacity();
    const size_t large = capacity > kSmallBuffer ? 1 : 0;
    if (c->storageCount >= kCachedPerThread || c->keptBytes + capacity > kKeptBytesPerThread ||
        c->largeKept + large > kLargeBuffersKept) {
        return;
    }
    ParcelStorage& slot = c->storage[c->storageCount++];
    slot.data.swap(data);
    slot.binders.swap(binders);
    c->tally(slot.data, true);
}

void growBuffer(ByteBuffer& buffer, size_t size) {
    if (size <= buffer.capacity()) return;
    ThreadCaches* c = tCaches;
    if (c) {
        for (size_t i = 0; i < c->storageCount; ++i) {
            ParcelStorage& s = c->storage[i];
            if (s.data.capacity() < size) continue;
            // The cached buffer takes this one's place in the cache and the tallies.
            c->tally(s.data, false);
            s.data.resize(buffer.size());
            if (!buffer.empty()) memcpy(s.data.data(), buffer.data(), buffer.size());
            buffer.clear();
            std::swap(buffer, s.data);
            c->tally(s.data, true);
            return;
        }
    }
    buffer.reserve(std::max(size + size / 2, buffer.capacity() * 2));
}

}  // namespace binder_host
