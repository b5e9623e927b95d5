// Per-thread caches that let the steady state of a call allocate nothing: parcel and
// status objects, and parcel buffers with their capacity kept. Each thread keeps a few
// of each; what is freed on one thread and made on another simply moves between caches.
#pragma once

#include <cstddef>
#include <vector>

#include "byte_buffer.h"
#include "ref.h"

namespace binder_host {

// Raw memory for one object of `size` bytes (the same size on every call for one kind).
void* cachedAllocate(size_t size, int kind);
void cachedFree(void* memory, int kind);
enum { kParcelMemory = 0, kStatusMemory = 1, kCachedKinds = 2 };

// A parcel's storage: data bytes and binder slots, kept with their capacity.
struct ParcelStorage {
    ByteBuffer data;
    std::vector<StrongRef> binders;
};
// Gives `data` and `binders`, which hold no memory, a cached storage when this thread
// has one (swapped in: nothing is copied or freed).
void takeParcelStorage(ByteBuffer& data, std::vector<StrongRef>& binders);
// Empties `data` and `binders` and takes their storage into this thread's cache,
// leaving them without memory; storage grown past what is worth keeping stays where it
// is, for its owner to free.
void returnParcelStorage(ByteBuffer& data, std::vector<StrongRef>& binders);

// Gives `buffer` room for `size` bytes, keeping its contents: from a cached buffer that
// large when this thread has one (the old buffer goes back to the cache), else with
// headroom, so that a large parcel is neither grown twice nor allocated every call.
void growBuffer(ByteBuffer& buffer, size_t size);

}  // namespace binder_host
