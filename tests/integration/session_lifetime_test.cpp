// A session lasts as long as something is held through it: a client that looks a name
// up and drops what it found gives back its sockets, and so does the service.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include <string>

#include "test_world.h"

namespace pelk_it {
namespace {

constexpr int kLookups = 1000;
// Regression: every lookup left its session open on both sides until the client
// exited, two descriptors here and one or more there each time.
TEST(SessionLifetimeTest, ThousandLookupsDroppedEachTimeDoNotGrowDescriptors) {
    TestPlace place;
    auto service = ChildProcess::start(place, testServicePath(), {});
    ASSERT_NE(service, nullptr);
    const std::string servicePid = std::to_string(service->pid());
    // The runtime's own descriptors, made on first use, belong to the baseline.
    EXPECT_EQ(AServiceManager_checkService("pelk.test.INobody/none"), nullptr);
    const int mine = openDescriptors("self");
    ASSERT_GT(mine, 0);
    ndk::SpAIBinder first(ABinderHost_waitForService(kServiceName, 30000));
    ASSERT_NE(first.get(), nullptr);
    const int theirs = openDescriptors(servicePid);
    ASSERT_GT(theirs, 0);
    first.reset();

    for (int i = 0; i < kLookups; ++i) {
        ndk::SpAIBinder binder(AServiceManager_checkService(kServiceName));
        ASSERT_NE(binder.get(), nullptr) << "lookup " << i;
        ASSERT_EQ(AIBinder_ping(binder.get()), STATUS_OK) << "lookup " << i;
        binder.reset();
        // Its session gone with it, before the next lookup opens one of its own.
        ASSERT_TRUE(descriptorsDropTo("self", mine, Clock::now() + kDeadline))
                << "lookup " << i << ": " << openDescriptors("self") << " descriptors open, "
                << mine << " before";
    }
    EXPECT_TRUE(descriptorsDropTo(servicePid, theirs, Clock::now() + kDeadline))
            << openDescriptors(servicePid) << " descriptors open in the service, " << theirs
            << " before";
    // What the service holds for this process is still served.
    ndk::SpAIBinder again(AServiceManager_checkService(kServiceName));
    EXPECT_EQ(AIBinder_ping(again.get()), STATUS_OK);
}

}  // namespace
}  // namespace pelk_it
