// Strong references across processes: a client's callback lives while the service
// holds its proxy, however many times it was sent, and goes when the service lets go.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include "test_world.h"

namespace pelk_it {
namespace {

using ReferenceTest = ServiceTest;

TEST_F(ReferenceTest, CallbackLivesWhileTheServiceHoldsItAndGoesWhenItLetsGo) {
    const int64_t localBinders = ABinderHost_debugLiveLocalBinders();
    const int32_t serviceProxies = ask(*service.transport, kCount, kLiveProxies);
    auto destroyed = std::make_shared<EventCount>();
    auto callback = ndk::SharedRefBase::create<RecordingCallback>(destroyed);
    std::weak_ptr<RecordingCallback> watch = callback;

    // Held twice by the service; this process lets go of its own reference.
    ASSERT_EQ(ask(*service.transport, kHold, 1, callback), 1);
    ASSERT_EQ(ask(*service.transport, kHold, 2, callback), 2);
    callback.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(ABinderHost_debugLiveLocalBinders(), localBinders + 1);
    EXPECT_EQ(ask(*service.transport, kCount, kLiveProxies), serviceProxies + 1)
            << "one proxy in the service for one object";

    // One of the two holds goes: the other still reaches the object.
    EXPECT_EQ(ask(*service.transport, kDrop, 1), 1);
    EXPECT_EQ(ask(*service.transport, kCallHeld, 2), 0);
    EXPECT_EQ(destroyed->value(), 0);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(watch.lock()->reports().size(), 1u);

    // The last one goes: the service's release reaches this process, which destroys it.
    EXPECT_EQ(ask(*service.transport, kDrop, 2), 1);
    EXPECT_EQ(ask(*service.transport, kCount, kLiveProxies), serviceProxies);
    // The destroy callback is the event; the runtime's count follows it, so it is not
    // read here.
    ASSERT_TRUE(destroyed->waitFor(1, Clock::now() + kDeadline));
    EXPECT_TRUE(watch.expired());
}

TEST(ServiceProxyTest, ProxyOfTheServiceGoesWithItsLastHolder) {
    const int64_t proxies = ABinderHost_debugLiveProxies();
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    const int32_t rootCount = ask(*service.transport, kCount, kRootStrongCount);
    EXPECT_EQ(ABinderHost_debugLiveProxies(), proxies + 1);

    // Looking the name up again gives the same proxy while one lives.
    ndk::SpAIBinder again(AServiceManager_checkService(kServiceName));
    EXPECT_EQ(again.get(), service.binder.get());
    EXPECT_EQ(ask(*service.transport, kCount, kRootStrongCount), rootCount);

    again.reset();
    service.transport.reset();
    service.binder.reset();
    EXPECT_EQ(ABinderHost_debugLiveProxies(), proxies);
}

}  // namespace
}  // namespace pelk_it
