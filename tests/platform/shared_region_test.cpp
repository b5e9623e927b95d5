// The shared region of a data socket: its size is the smaller maximum of the two sides,
// capped and in whole pages, on 32-bit and 64-bit alike; a region made here maps, and a
// descriptor is adopted only when it is a memfd sealed against resizing of the agreed size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "shared_region.h"

namespace binder_host {
namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

size_t pages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

TEST(SharedRegionTest, SizeIsTheSmallerMaximumCappedInWholePages) {
    const struct {
        uint32_t own, peer;
        size_t size;
    } cases[] = {
            {0, 1 << 20, 0},                      // before the peer's hello
            {1 << 20, 0, 0},
            {1 << 20, 1 << 20, 1 << 20},
            {1 << 20, 4 << 20, 1 << 20},          // never beyond our own maximum
            {4 << 20, 1 << 20, 1 << 20},          // nor beyond what the peer accepts
            {1000, 1 << 20, pages(1000)},
            {uint32_t(INT32_MAX) - 4096, uint32_t(INT32_MAX) - 4096, wire::kMaxRegion},
            {UINT32_MAX, UINT32_MAX, wire::kMaxRegion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.own) + " / " + std::to_string(c.peer));
        EXPECT_EQ(regionSizeFor(c.own, c.peer), c.size);
        EXPECT_EQ(regionSizeFor(c.peer, c.own), c.size) << "both sides must agree";
    }
}

TEST(SharedRegionTest, MadeRegionIsMappedAndItsDescriptorIsAdoptedWithTheSameBytes) {
    SharedRegion mine;
    UniqueFd fd;
    ASSERT_TRUE(SharedRegion::create(1 << 20, &mine, &fd).ok());
    ASSERT_TRUE(mine.mapped());
    memset(mine.data(), 0x5a, 4096);
    SharedRegion theirs;
    Result adopted = SharedRegion::adopt(std::move(fd), 1 << 20, &theirs);
    ASSERT_TRUE(adopted.ok()) << adopted.reason();
    EXPECT_EQ(theirs.size(), size_t(1) << 20);
    EXPECT_EQ(theirs.data()[4095], 0x5a);
    theirs.reset();
    EXPECT_FALSE(theirs.mapped());
}

TEST(SharedRegionTest, DescriptorOtherThanASealedMemfdOfTheAgreedSizeIsRefused) {
    auto memfd = [](size_t size, unsigned seals) {
        UniqueFd fd(memfd_create("test-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(ftruncate(fd.get(), off_t(size)), 0);
        if (seals) {
            EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
        }
        return fd;
    };
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    UniqueFd pipeWrite(pipeEnds[1]);
    const unsigned kBoth = F_SEAL_SHRINK | F_SEAL_GROW;
    struct Case {
        const char* name;
        UniqueFd fd;
        const char* why;
    };
    Case cases[] = {
            {"a pipe", UniqueFd(pipeEnds[0]), "not a memfd sealed against resizing"},
            {"unsealed", memfd(1 << 20, 0), "not a memfd sealed against resizing"},
            {"may shrink", memfd(1 << 20, F_SEAL_GROW), "not a memfd sealed against resizing"},
            {"may grow", memfd(1 << 20, F_SEAL_SHRINK), "not a memfd sealed against resizing"},
            {"too small", memfd(4096, kBoth), "wrong size"},
            {"too large", memfd(2 << 20, kBoth), "wrong size"},
            {"not writable", memfd(1 << 20, kBoth | F_SEAL_WRITE), "cannot be mapped"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedRegion region;
        Result adopted = SharedRegion::adopt(std::move(c.fd), 1 << 20, &region);
        EXPECT_FALSE(adopted.ok());
        EXPECT_EQ(adopted.status(), STATUS_BAD_VALUE) << "a protocol violation";
        EXPECT_NE(adopted.reason().find(c.why), std::string::npos) << adopted.reason();
        EXPECT_FALSE(region.mapped());
    }
}

}  // namespace
}  // namespace binder_host
