// A client holding callbacks in the service goes away, by exiting or by kill -9: the
// service's calls to those callbacks end with dead object, everything the client held in
// the service is released, and the service goes on serving the others.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_world.h"

namespace pelk_it {
namespace {

struct Ending {
    const char* name;
    bool killed;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

using ClientGoneTest = ServiceTestWithParam<Ending>;

// What a helper client holding `holds` callbacks through kHold leaves in the service:
// those and one more through the echo object, and one object of the service.
struct Footprint {
    int proxies;
    int localBinders;
};
Footprint footprintOf(int holds) {
    return {holds + 1, 1};
}

TEST_P(ClientGoneTest, ServiceReleasesWhatTheClientHeldAndServesTheOthers) {
    ITransport& others = *service.transport;
    const int32_t proxies = ask(others, kCount, kLiveProxies);
    const int32_t localBinders = ask(others, kCount, kLiveLocalBinders);
    // The runtime tells deaths one after another, in order: once the barrier's death
    // has been told, every earlier notification has run to its end.
    auto barrier = startHoldingClient(place, 1, 100);
    auto client = startHoldingClient(place, 3, 1);
    ASSERT_NE(barrier, nullptr);
    ASSERT_NE(client, nullptr);
    const Footprint b = footprintOf(1);
    const Footprint c = footprintOf(3);
    EXPECT_EQ(ask(others, kCount, kLiveProxies), proxies + b.proxies + c.proxies);
    EXPECT_EQ(ask(others, kCount, kLiveLocalBinders),
              localBinders + b.localBinders + c.localBinders);
    EXPECT_EQ(ask(others, kCallHeld, 1), 0) << "the client serves its callbacks while it lives";

    if (GetParam().killed) {
        client->kill9();
    } else {
        client->closeStdin();
        std::optional<int> status = client->waitForExit(Clock::now() + kDeadline);
        ASSERT_TRUE(status.has_value()) << "the client did not exit";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }

    // A session's references are given back before its deaths are told.
    EXPECT_EQ(ask(others, kAwaitDeaths, c.proxies), c.proxies);
    EXPECT_EQ(ask(others, kCount, kLiveLocalBinders), localBinders + b.localBinders);
    EXPECT_EQ(ask(others, kCallHeld, 1), STATUS_DEAD_OBJECT);
    EXPECT_EQ(ask(others, kPruneDead), c.proxies);
    barrier->kill9();
    EXPECT_EQ(ask(others, kAwaitDeaths, c.proxies + b.proxies), c.proxies + b.proxies);
    EXPECT_EQ(ask(others, kCount, kLiveProxies), proxies + b.proxies) << "only the barrier's held";
    EXPECT_EQ(ask(others, kCount, kLiveLocalBinders), localBinders);
    EXPECT_EQ(ask(others, kPruneDead), b.proxies);
    // The others are still served, callbacks included.
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    EXPECT_EQ(ask(others, kReport, 8, callback), -8);
    EXPECT_EQ(callback->reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Endings, ClientGoneTest,
                         ::testing::Values(Ending{"Exits", false},
                                           Ending{"KilledWithSigkill", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk_it
