#include "pools.h"

#include <cstdlib>
#include <new>

namespace binder_host {
namespace {

constexpr size_t kCachedPerThread = 8;
// Buffers larger than this go back to the heap: a thread that once carried a large
// transaction should not keep its memory for ever.
constexpr size_t kLargestKeptBuffer = 256 * 1024;

// False once this thread's caches are gone (at thread exit), so that objects freed
// after them go straight back to the heap.
thread_local bool tCachesAlive = false;

struct ThreadCaches {
    std::vector<void*> blocks[kPoolCount];
    std::vector<ParcelStorage> storage;
    ThreadCaches() { tCachesAlive = true; }
    ~ThreadCaches() {
        tCachesAlive = false;
        for (auto& pool : blocks) {
            for (void* block : pool) free(block);
        }
    }
};

ThreadCaches* caches() {
    thread_local ThreadCaches instance;
    return tCachesAlive ? &instance : nullptr;
}

}  // namespace

void* poolAllocate(size_t size, int pool) {
    ThreadCaches* c = tCachesAlive ? caches() : nullptr;
    if (c && !c->blocks[pool].empty()) {
        std::vector<void*>& blocks = c->blocks[pool];
        void* block = blocks.back();
        blocks.pop_back();
        return block;
    }
    if (void* block = malloc(size)) return block;
    throw std::bad_alloc();
}

void poolFree(void* memory, int pool) {
    ThreadCaches* c = caches();
    if (c && c->blocks[pool].size() < kCachedPerThread) {
        std::vector<void*>& blocks = c->blocks[pool];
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
    if (storage.size() >= kCachedPerThread || returned.data.capacity() > kLargestKeptBuffer) return;
    if (storage.capacity() == 0) storage.reserve(kCachedPerThread);
    returned.data.clear();
    returned.binders.clear();
    storage.push_back(std::move(returned));
}

}  // namespace binder_host
