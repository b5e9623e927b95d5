// The memory region that one data socket's two sides share for large parcels: a sealed
// memfd that one side makes and passes once over the socket, mapped by both and used
// again by every call on that socket (docs/wire.md, "Shared regions").
//
// The peer can write the region at any moment. Nothing in it is trusted or read twice:
// offsets and lengths come from frames on the socket, and the bytes are copied out once
// into a parcel before anything reads them. The mapping is the region's whole state; its
// descriptor is closed as soon as it is mapped.
//
// One thread at a time (the one that uses the socket). Movable, not copyable; the
// mapping goes with the object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.h"
#include "unique_fd.h"
#include "wire.h"

namespace binder_host {

class SharedRegion {
public:
    SharedRegion() = default;
    ~SharedRegion() { reset(); }
    SharedRegion(SharedRegion&& other) noexcept;
    SharedRegion& operator=(SharedRegion&& other) noexcept;
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    // Makes a region of `size` bytes (a multiple of the page size, not 0), sealed against
    // shrinking and growing, and gives its descriptor, for the peer, in `*fd`.
    [[nodiscard]] static Result create(size_t size, SharedRegion* region, UniqueFd* fd);
    // Maps the peer's region `fd`: a violation unless it is a memfd sealed against
    // shrinking and growing, of exactly `size` bytes.
    [[nodiscard]] static Result adopt(UniqueFd fd, size_t size, SharedRegion* region);

    [[nodiscard]] bool mapped() const { return data_ != nullptr; }
    [[nodiscard]] uint8_t* data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }
    void reset();

private:
    // Maps `fd` for reading and writing, shared.
    [[nodiscard]] Result map(int fd, size_t size);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The size of the region between a side that accepts `ownMax` parcel bytes and a peer
// that accepts `peerMax`: the smaller, at most wire::kMaxRegion, rounded up to whole
// pages; 0 while either is 0. Both sides compute the same, so neither is sized by the
// other's word beyond its own maximum.
[[nodiscard]] size_t regionSizeFor(uint32_t ownMax, uint32_t peerMax);

}  // namespace binder_host
