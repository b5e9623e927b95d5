// kill -9 of the service while calls are in flight: every call ends with dead object,
// death recipients run once, and the client goes on and finds a new service by name.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "test_world.h"

namespace pelk_it {
namespace {

constexpr int kCallers = 4;

// Tells `arrived` of every onValues: the service's sign that a blocking call got there.
class ArrivalCallback : public BnInvokeCmdCB {
  public:
    explicit ArrivalCallback(std::shared_ptr<EventCount> arrived) : arrived_(std::move(arrived)) {}
    ndk::ScopedStatus onValues(int32_t, const Bytes&, const Bytes&) override {
        arrived_->raise();
        return ndk::ScopedStatus(AStatus_newOk());
    }

  private:
    const std::shared_ptr<EventCount> arrived_;
};

TEST(ServiceDeathTest, KillDuringCallsEndsEachWithDeadObjectAndTheNameComesBack) {
    TestPlace place;
    ThreadGroup callers;  // joined after the service is gone, whatever happens
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    DeathWatch watch(service.binder.get(), 2);
    ASSERT_TRUE(watch.linked());
    auto arrived = std::make_shared<EventCount>();
    auto codes = std::make_shared<std::array<std::atomic<int32_t>, kCallers>>();
    for (auto& code : *codes) code = 1;

    callers.start(kCallers, [transport = service.transport, arrived, codes](int i) {
        auto callback = ndk::SharedRefBase::create<ArrivalCallback>(arrived);
        (*codes)[size_t(i)] = call(*transport, kBlock, i, callback).code;
    });
    ASSERT_TRUE(arrived->waitFor(kCallers, Clock::now() + kDeadline)) << "calls did not arrive";

    service.process->kill9();

    ASSERT_TRUE(callers.joinBy(Clock::now() + kDeadline)) << "a call outlived the service";
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ((*codes)[size_t(i)], STATUS_DEAD_OBJECT) << i;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(watch.deaths(i).waitFor(1, Clock::now() + kDeadline));
    // Later calls end the same way, at once; the name is no longer alive.
    EXPECT_EQ(call(*service.transport, kSize, 0).code, STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(service.binder.get()), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(service.binder.get()));
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kServiceName)).get(), nullptr);
    EXPECT_EQ(ABinderHost_listServices(nullptr, nullptr), 0);

    ServiceProcess restarted = startService(place);
    ASSERT_NE(restarted.transport, nullptr);
    EXPECT_NE(restarted.binder.get(), service.binder.get());
    EXPECT_EQ(ask(*restarted.transport, kSize, 0), 0);
    EXPECT_EQ(AIBinder_ping(restarted.binder.get()), STATUS_OK);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(watch.deaths(i).value(), 1) << "told more than once";
}

// Regression: right after its publisher was killed and reaped, a lookup could give the
// dead process's binder, from a session whose end nobody had noticed yet.
TEST(ServiceDeathTest, LookupRightAfterTheKillGivesNullOrTheNewPublisherNeverTheDeadOne) {
    TestPlace place;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServiceProcess service = startService(place);
        ASSERT_NE(service.transport, nullptr);

        service.process->kill9();

        ndk::SpAIBinder found(AServiceManager_checkService(kServiceName));
        EXPECT_EQ(found.get(), nullptr);
        ServiceProcess restarted = startService(place);
        ASSERT_NE(restarted.transport, nullptr);
        EXPECT_TRUE(AIBinder_isAlive(restarted.binder.get()));
        EXPECT_EQ(AIBinder_ping(restarted.binder.get()), STATUS_OK);
    }
}

}  // namespace
}  // namespace pelk_it
