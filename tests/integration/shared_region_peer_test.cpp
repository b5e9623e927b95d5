// A peer that lies about a data socket's shared region (a descriptor that is no sealed
// memfd of the agreed size, a second region, spans outside it or before it) ends its
// own session and nothing else; one that keeps to the rules is served through it; a peer
// of the protocol before shared regions is refused at its hello.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "raw_peer.h"
#include "test_world.h"

namespace pelk_it {
namespace {

using SharedRegionPeerTest = ServiceTest;

constexpr uint32_t kPing = 0x5f504e47;  // '_PNG', answered by the runtime itself
// The region both sides agree on: the smaller maximum (the raw peer's hello and the
// service's default are both 1 MiB), in whole pages.
constexpr size_t kRegionSize = 1 << 20;
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// A memfd of `size` bytes with `seals`; invalid (reported) on failure.
Fd memfd(size_t size, unsigned seals = kSeals) {
    Fd fd(memfd_create("raw-peer-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0 || ftruncate(fd.get(), off_t(size)) != 0 ||
        (seals != 0 && fcntl(fd.get(), F_ADD_SEALS, seals) != 0)) {
        ADD_FAILURE() << "cannot make a memfd: " << strerror(errno);
        return Fd();
    }
    return fd;
}

// The frame that passes `region` for the socket's shared region.
bool sendRegion(int data, int region) {
    wire::FrameHeader h = frameHeader(wire::kRegion);
    h.fdCount = 1;
    return RawPeer::send(data, h, {}, {region});
}

// A ping whose parcel (4 bytes: no arguments) the span says is in the region.
bool sendRegionPing(int data, uint64_t handle, wire::RegionSpan span, uint32_t txnFlags = 0) {
    const std::vector<uint8_t> chain = ownChain().bytes();
    wire::FrameHeader h = frameHeader(wire::kTransact, sizeof span, uint32_t(chain.size()));
    h.code = kPing;
    h.handle = handle;
    h.txnFlags = txnFlags;
    h.flags = wire::kDataInRegion;
    std::vector<uint8_t> body(sizeof span + chain.size());
    memcpy(body.data(), &span, sizeof span);
    memcpy(body.data() + sizeof span, chain.data(), chain.size());
    return RawPeer::send(data, h, body);
}

// Hellos both ways, a data socket and a good region on it: the socket, or -1.
int withRegion(RawPeer& peer) {
    int data = peer.sendHello() ? peer.addConnection() : -1;
    Fd region = memfd(kRegionSize);
    return data >= 0 && region.get() >= 0 && sendRegion(data, region.get()) ? data : -1;
}

// Hellos both ways, a data socket and `region` passed on it.
bool passRegion(RawPeer& peer, Fd region) {
    int data = peer.sendHello() ? peer.addConnection() : -1;
    return data >= 0 && region.get() >= 0 && sendRegion(data, region.get());
}

struct Lie {
    const char* name;
    std::function<bool(RawPeer&)> commit;
    const char* why;  // what the service's standard error says of it
};

std::vector<Lie> lies() {
    return {
            {"a region that is a pipe",
             [](RawPeer& p) {
                 Pipe pipe;
                 int data = p.sendHello() ? p.addConnection() : -1;
                 return data >= 0 && sendRegion(data, pipe.read.get());
             },
             "not a memfd sealed against resizing"},
            {"a region that may shrink", [](RawPeer& p) { return passRegion(p, memfd(kRegionSize, 0)); },
             "not a memfd sealed against resizing"},
            {"a region larger than agreed", [](RawPeer& p) { return passRegion(p, memfd(2 * kRegionSize)); },
             "shared region of the wrong size"},
            {"a region smaller than agreed", [](RawPeer& p) { return passRegion(p, memfd(4096)); },
             "shared region of the wrong size"},
            {"a second region",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 Fd again = memfd(kRegionSize);
                 return data >= 0 && sendRegion(data, again.get());
             },
             "a second shared region"},
            {"a region frame with contents",
             [](RawPeer& p) {
                 int data = p.sendHello() ? p.addConnection() : -1;
                 Fd region = memfd(kRegionSize);
                 wire::FrameHeader h = frameHeader(wire::kRegion, 8);
                 h.fdCount = 1;
                 return data >= 0 && RawPeer::send(data, h, std::vector<uint8_t>(8, 0), {region.get()});
             },
             "malformed shared region frame"},
            {"region bytes before any region",
             [](RawPeer& p) {
                 int data = p.sendHello() ? p.addConnection() : -1;
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {0, 4});
             },
             "shared region bytes before the region"},
            {"a span that ends past the region",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {uint32_t(kRegionSize) - 2, 4});
             },
             "span outside the region"},
            {"a span that starts past the region",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {uint32_t(kRegionSize) + 4, 0});
             },
             "span outside the region"},
            {"a span whose end wraps around",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {0xfffffffcu, 8});
             },
             "span outside the region"},
            {"a length beyond the region",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {0, uint32_t(kRegionSize) + 4});
             },
             "span outside the region"},
            {"a one-way call through the region",
             [](RawPeer& p) {
                 int data = withRegion(p);
                 return data >= 0 && sendRegionPing(data, p.rootHandle(), {0, 4}, FLAG_ONEWAY);
             },
             "one-way call with its bytes in the shared region"},
    };
}

TEST_F(SharedRegionPeerTest, PeerThatKeepsToTheRulesIsServedThroughItsRegion) {
    auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));
    ASSERT_TRUE(peer->sendHello());
    int data = peer->addConnection();
    ASSERT_GE(data, 0);
    Fd region = memfd(kRegionSize);
    ASSERT_GE(region.get(), 0);
    void* mapped = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, region.get(), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_TRUE(sendRegion(data, region.get()));
    // The ping's parcel (a zero argument count) anywhere in the region, up to its end.
    for (uint32_t offset : {0u, 4096u, uint32_t(kRegionSize) - 4}) {
        SCOPED_TRACE(offset);
        memset(static_cast<uint8_t*>(mapped) + offset, 0, 4);
        ASSERT_TRUE(sendRegionPing(data, peer->rootHandle(), {offset, 4}));
        wire::FrameHeader reply{};
        std::vector<uint8_t> body;
        ASSERT_TRUE(RawPeer::readFrame(data, &reply, &body, Clock::now() + kDeadline));
        EXPECT_EQ(reply.kind, wire::kReply);
        EXPECT_EQ(int32_t(reply.code), STATUS_OK);
    }
    munmap(mapped, kRegionSize);
}

TEST_F(SharedRegionPeerTest, PeerOfTheProtocolBeforeSharedRegionsIsRefusedAtItsHello) {
    constexpr uint32_t kBeforeRegions = 3;
    ASSERT_EQ(wire::kProtocolVersion, kBeforeRegions + 1);
    const size_t logged = service.process->stderrText().size();
    auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));

    ASSERT_TRUE(peer->sendHello(kBeforeRegions));

    EXPECT_TRUE(RawPeer::endsBy(peer->control(), Clock::now() + kDeadline)) << "the service kept the session";
    const std::string said = service.process->stderrText().substr(logged);
    EXPECT_NE(said.find("binder: pid " + std::to_string(getpid()) +
                        " speaks protocol version 3, this runtime speaks 4; session closed\n"),
              std::string::npos)
            << said;
    EXPECT_EQ(ask(*service.transport, kSize, 0), 0);
}

TEST_F(SharedRegionPeerTest, LieAboutTheRegionEndsThatSessionAloneAndIsReported) {
    const std::string servicePid = std::to_string(service.process->pid());
    // This process's own data socket to the service belongs to the baseline.
    ASSERT_EQ(ask(*service.transport, kSize, 0), 0);
    const int descriptors = openDescriptors(servicePid);
    for (const Lie& lie : lies()) {
        SCOPED_TRACE(lie.name);
        const size_t logged = service.process->stderrText().size();
        auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));

        ASSERT_TRUE(lie.commit(*peer));

        EXPECT_TRUE(RawPeer::endsBy(peer->control(), Clock::now() + kDeadline))
                << "the service kept the session";
        const std::string said = service.process->stderrText().substr(logged);
        EXPECT_NE(said.find("protocol violation by pid " + std::to_string(getpid())), std::string::npos) << said;
        EXPECT_NE(said.find(lie.why), std::string::npos) << said;
        // The client connected before goes on.
        EXPECT_EQ(ask(*service.transport, kSize, 0), 0);
    }
    // Every socket and region of those sessions is gone from the service.
    EXPECT_TRUE(descriptorsDropTo(servicePid, descriptors, Clock::now() + kDeadline))
            << openDescriptors(servicePid) << " descriptors open in the service, " << descriptors << " before";
    EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), int32_t(lies().size()) + 1);
}

}  // namespace
}  // namespace pelk_it
