/*
 * Sets up the memory that both ends of a data socket map. One side calls create() and passes on
 * the descriptor, the other hands it to adopt(), which checks seals and size before mapping; both
 * end in map(), and regionSizeFor() gives the size they must agree on.
 */
#include "shared_region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace binder_host {
namespace {

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

SharedRegion::SharedRegion(SharedRegion&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SharedRegion& SharedRegion::operator=(SharedRegion&& other) noexcept {
    // Without this test, a move to itself would unmap the region and lose it.
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedRegion::reset() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

Result SharedRegion::map(int fd, size_t size) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return Result::ofErrno("mmap(shared region)");
    // The old mapping goes only after the new one exists, so a failed mmap leaves the region as it
    // was.
    reset();
    data_ = static_cast<uint8_t*>(at);
    size_ = size;
    return {};
}

Result SharedRegion::create(size_t size, SharedRegion* region, UniqueFd* fd) {
    UniqueFd made(memfd_create("pelk-binder-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!made.valid()) return Result::ofErrno("memfd_create");
    // The size must be set before sealing: F_SEAL_GROW would refuse to enlarge the new, empty
    // file.
    if (ftruncate(made.get(), off_t(size)) != 0) return Result::ofErrno("ftruncate(shared region)");
    // F_SEAL_SEAL closes the set, so no holder of the descriptor can add another seal later.
    if (fcntl(made.get(), F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
        return Result::ofErrno("fcntl(shared region, F_ADD_SEALS)");
    }
    if (Result mapped = region->map(made.get(), size); !mapped.ok()) return mapped;
    *fd = std::move(made);
    return {};
}

Result SharedRegion::adopt(UniqueFd fd, size_t size, SharedRegion* region) {
    // Only a memfd (or another shared-memory file) answers F_GET_SEALS; without both
    // seals the peer could shrink it under our reads.
    const int seals = fcntl(fd.get(), F_GET_SEALS);
    // The sign is tested first because -1 cast to unsigned has every bit set and would pass the
    // mask. Extra seals are accepted.
    if (seals < 0 || (unsigned(seals) & kSeals) != kSeals) {
        return Result::violation("a shared region that is not a memfd sealed against resizing");
    }
    struct stat st;
    // Measured after the seal check, so the size can no longer change. Touching mapped pages
    // beyond the file's end would raise SIGBUS.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) != uint64_t(size)) {
        return Result::violation("a shared region of the wrong size");
    }
    if (Result mapped = region->map(fd.get(), size); !mapped.ok()) {
        return Result::violation("a shared region that cannot be mapped: " + mapped.reason());
    }
    return {};
}

size_t regionSizeFor(uint32_t ownMax, uint32_t peerMax) {
    const size_t bytes = std::min({ownMax, peerMax, wire::kMaxRegion});
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192; 4096 stays 4096 and 0 stays
    // 0.
    return (bytes + page - 1) / page * page;
}

}  // namespace binder_host
