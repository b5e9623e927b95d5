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

// True while this thread's caches exist: from the first object or buffer the thread
// gives back (taking never makes them) until thread exit, after which what is freed
// goes straight back to the heap.
thread_local bool tCachesAlive = false;

struct ThreadCaches {
    std::vector<void*> blocks[kCachedKinds];
    std::vector<ParcelStorage> storage;
    ThreadCaches() { tCachesAlive = true; }
    ~ThreadCaches() {
        tCachesAlive = false;
        for (auto& kind : blocks) {
            for (void* block : kind) free(block);
        }
    }
};

ThreadCaches* caches() {
    thread_local ThreadCaches instance;
    return tCachesAlive ? &instance : nullptr;
}

}  // namespace

void* cachedAllocate(size_t size, int kind) {
    ThreadCaches* c = tCachesAlive ? caches() : nullptr;
    if (c && !c->blocks[kind].empty()) {
        std::vector<void*>& blocks = c->blocks[kind];
        void* block = blocks.back();
        blocks.pop_back();
        return block;
    }
    if (void* block = malloc(size)) return block;
    throw std::bad_alloc();
}

void cachedFree(void* memory, int kind) {
    ThreadCaches* c = caches();
    if (c && c->blocks[kind].size() < kCachedPerThread) {
        std::vector<void*>& blocks = c->blocks[kind];
        if (blocks.capacity() == 0) blocks.reserve(kCachedPerThread);
        blocks.push_back(memory);
    } else {
        free(memory);
    }
}

ParcelStorage takeParcelStorage() {
    ThreadCaches* c = tCachesAlive ? caches() : nullptr;
    if (!c || c->storage.empty()) return {};
    std::vector<ParcelStorage>& storage = c->storage;
    ParcelStorage taken = std::move(storage.back());
    storage.pop_back();
    return taken;
}

void returnParcelStorage(ParcelStorage&& returned) {
    ThreadCaches* c = caches();
    if (!c) return;
    std::vector<ParcelStorage>& storage = c->storage;
    size_t kept = returned.data.capacity();
    size_t large = kept > kSmallBuffer ? 1 : 0;
    for (const ParcelStorage& s : storage) {
        kept += s.data.capacity();
        large += s.data.capacity() > kSmallBuffer ? 1 : 0;
    }
    if (storage.size() >= kCachedPerThread || kept > kKeptBytesPerThread || large > kLargeBuffersKept) {
        return;
    }
    if (storage.capacity() == 0) storage.reserve(kCachedPerThread);
    returned.data.clear();
    returned.binders.clear();
    storage.push_back(std::move(returned));
}

void growBuffer(ByteBuffer& buffer, size_t size) {
    if (size <= buffer.capacity()) return;
    ThreadCaches* c = tCachesAlive ? caches() : nullptr;
    if (c) {
        for (ParcelStorage& s : c->storage) {
            if (s.data.capacity() < size) continue;
            s.data.resize(buffer.size());
            if (!buffer.empty()) memcpy(s.data.data(), buffer.data(), buffer.size());
            buffer.clear();
            std::swap(buffer, s.data);
            return;
        }
    }
    buffer.reserve(std::max(size + size / 2, buffer.capacity() * 2));
}

}  // namespace binder_host
