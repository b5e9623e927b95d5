// Kills: the service under load from eight threads, and clients while the service runs.
// Every call ends OK or dead object within its bound, a new service is found by name,
// and a service whose clients were killed holds what it held before.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fault_world.h"

namespace pelk_fault {
namespace {

constexpr int kThreads = 8;
constexpr int kKills = 3;
constexpr int kMostCallsPerThread = 200000;
// Far beyond any call of the load on a live service, even under a sanitizer; a call
// that takes this long has hung on the dead one.
constexpr auto kLongestCall = std::chrono::seconds(5);

struct LoadOutcome {
    std::atomic<int> ok{0};
    std::atomic<int> dead{0};
    std::atomic<int> other{0};
    std::atomic<int64_t> longestUs{0};
};

TEST(RestartTest, ServiceKilledUnderLoadEndsEveryCallOkOrDeadObjectInTime) {
    TestPlace place;
    const int64_t proxies = ABinderHost_debugLiveProxies();
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        ServiceProcess service = startService(place);
        ASSERT_NE(service.transport, nullptr);
        auto outcome = std::make_shared<LoadOutcome>();
        auto started = std::make_shared<EventCount>();
        ThreadGroup load;
        load.start(kThreads, [transport = service.transport, outcome, started](int t) {
            for (int i = 0; i < kMostCallsPerThread; ++i) {
                const auto start = Clock::now();
                const int32_t code = call(*transport, kSize, 0, nullptr, tagged(t, i, 64)).code;
                const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
                int64_t longest = outcome->longestUs.load();
                while (us > longest && !outcome->longestUs.compare_exchange_weak(longest, us)) {
                }
                if (i == 10) started->raise();
                if (code == 0) {
                    ++outcome->ok;
                    continue;
                }
                ++(code == STATUS_DEAD_OBJECT ? outcome->dead : outcome->other);
                if (i < 10) started->raise();
                return;
            }
        });
        ASSERT_TRUE(started->waitFor(kThreads, Clock::now() + kDeadline)) << "the load did not start";

        service.process->kill9();

        ASSERT_TRUE(load.joinBy(Clock::now() + kDeadline)) << "a call outlived the service";
        EXPECT_GT(outcome->ok.load(), 0);
        EXPECT_EQ(outcome->dead.load(), kThreads) << "each thread ends on dead object";
        EXPECT_EQ(outcome->other.load(), 0) << "a call ended neither OK nor dead object";
        EXPECT_LT(outcome->longestUs.load(), std::chrono::duration_cast<std::chrono::microseconds>(kLongestCall).count());
        EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kServiceName)).get(), nullptr);
    }
    ServiceProcess fresh = startService(place);
    ASSERT_NE(fresh.transport, nullptr);
    EXPECT_EQ(ask(*fresh.transport, kSize, 0), 0);
    fresh = ServiceProcess{};
    // What the dead services' sessions held here goes, once their deaths have been told.
    const auto deadline = Clock::now() + kDeadline;
    while (ABinderHost_debugLiveProxies() != proxies && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(ABinderHost_debugLiveProxies(), proxies);
}

TEST(RestartTest, ClientsKilledWhileTheServiceRunsLeaveNothingBehind) {
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    ITransport& others = *service.transport;
    const std::string pid = std::to_string(service.process->pid());
    const int32_t proxies = ask(others, kCount, kLiveProxies);
    const int32_t binders = ask(others, kCount, kLiveLocalBinders);
    const int descriptors = openDescriptors(pid);
    constexpr int kClients = 5;
    constexpr int kHolds = 3;

    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(startHoldingClient(place, kHolds, (round * kClients + i) * 10 + 1));
            ASSERT_NE(clients.back(), nullptr);
        }
        for (auto& client : clients) client->kill9();
        // Each client held kHolds callbacks and one more through the echo object.
        const int deaths = (round + 1) * kClients * (kHolds + 1);
        EXPECT_EQ(ask(others, kAwaitDeaths, deaths), deaths);
        EXPECT_EQ(ask(others, kPruneDead), kClients * (kHolds + 1));
    }

    EXPECT_EQ(awaitCounter(others, kLiveProxies, proxies, Clock::now() + kDeadline), proxies);
    EXPECT_EQ(awaitCounter(others, kLiveLocalBinders, binders, Clock::now() + kDeadline), binders);
    EXPECT_TRUE(descriptorsDropTo(pid, descriptors, Clock::now() + kDeadline))
            << openDescriptors(pid) << " descriptors open in the service, " << descriptors << " before";
    std::optional<Clock::duration> fresh = timeFreshClient(place, Clock::now() + kDeadline);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_LT(*fresh, kPrompt);
}

}  // namespace
}  // namespace pelk_fault
