// A publisher that breaks the protocol costs its client that lookup alone: the lookup
// gives null at once, and the client goes on.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>

#include "raw_peer.h"
#include "raw_publisher.h"
#include "test_world.h"

namespace pelk_it {
namespace {

constexpr const char* kName = "pelk.test.IHostile/default";

// A well-formed publisher's hello with its header changed by `change`.
std::vector<uint8_t> helloWith(void (*change)(wire::FrameHeader&)) {
    std::vector<uint8_t> bytes = publisherHello(kEchoDescriptor);
    wire::FrameHeader h;
    memcpy(&h, bytes.data(), sizeof h);
    change(h);
    memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

std::vector<uint8_t> cutOff(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

struct BadHello {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<BadHello> badHellos() {
    return {
            {"a size just over a control frame's bound",
             helloWith([](wire::FrameHeader& h) { h.size = wire::kMaxControlFrame + 1; })},
            {"a size beyond any bound", helloWith([](wire::FrameHeader& h) { h.size = 0xfffffff0; })},
            {"data larger than the frame", helloWith([](wire::FrameHeader& h) { h.dataSize = h.size + 8; })},
            {"more roots than the table holds", helloWith([](wire::FrameHeader& h) { h.objectCount = 2; })},
            {"no magic", helloWith([](wire::FrameHeader& h) { h.dataSize = 2; })},
            {"a hello cut off", cutOff(publisherHello(kEchoDescriptor), 20)},
    };
}

// Regression: a hello whose size was over the control frame's bound made the client's
// hello reader read past its buffer and erase beyond its end.
TEST(HostilePublisherTest, MalformedHelloFailsTheLookupAtOnceAndTheClientGoesOn) {
    TestPlace place;
    auto publisher = RawPublisher::publish(place.serviceDir(), kName);
    ASSERT_NE(publisher, nullptr);
    for (const BadHello& bad : badHellos()) {
        SCOPED_TRACE(bad.name);
        ThreadGroup publishing;
        auto closed = std::make_shared<EventCount>();
        RawPublisher* raw = publisher.get();
        std::vector<uint8_t> bytes = bad.bytes;
        publishing.start(1, [raw, bytes, closed](int) {
            Fd client = raw->accept(Clock::now() + kDeadline);
            if (!client.valid()) return;
            // The client's hello first, then ours; a cut-off hello ends the stream.
            if (!RawPeer::sendBytes(client.get(), bytes)) return;
            if (bytes.size() < sizeof(wire::FrameHeader)) shutdown(client.get(), SHUT_WR);
            if (RawPeer::endsBy(client.get(), Clock::now() + kDeadline)) closed->raise();
        });
        const auto start = Clock::now();

        AIBinder* binder = AServiceManager_checkService(kName);

        EXPECT_EQ(binder, nullptr);
        if (binder) AIBinder_decStrong(binder);
        // Refused, not timed out: the hello's own wait is 5 s.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        EXPECT_TRUE(closed->waitFor(1, Clock::now() + kDeadline)) << "the client kept the session";
        ASSERT_TRUE(publishing.joinBy(Clock::now() + kDeadline));
    }
}

}  // namespace
}  // namespace pelk_it
