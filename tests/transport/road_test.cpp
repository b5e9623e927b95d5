// The road of one invokeCmd: client, proxy, parcels, service, and back through the
// callback's proxy to the client's callback object. The same calls also run on the
// local objects themselves, so that both roads are held to one behaviour.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "transport_world.h"

namespace transport_test {
namespace {

// These tests make invokeCmd calls and compare three records: what the service got, what the
// callback got, and what the caller holds in ret and status. The first test goes through a
// loopback with an observer and also checks transaction order and that nothing outlives the call.
// BothRoadsTest runs its cases twice, with reach() handing out either the service object itself or
// a proxy over a loopback. The service reports through the callback before it answers, so both
// records can be read as soon as invokeCmd returns.
TEST_F(TransportTest, OneInvokeCmdTravelsThroughParcelsWithAProxyOnEachSide) {
    // Taken before the test makes any object, so that the comparison after the block shows just
    // what this test left behind.
    const int64_t localBindersBefore = ABinderHost_debugLiveLocalBinders();
    // Declared outside the block because the observer captures it by reference, and the loopbacks
    // holding that observer must not outlive it.
    std::vector<std::pair<std::string, transaction_code_t>> carried;
    std::weak_ptr<RecordingService> serviceAlive;
    std::weak_ptr<RecordingCallback> callbackAlive;
    {
        auto service = ndk::SharedRefBase::create<RecordingService>();
        service->reportThroughCallback = true;
        // 40 differs from both the initial ret of -1 and the reported sum of 42, so a reply that
        // was dropped or mixed up with the sum shows.
        service->retToStore = 40;
        // The loopback passes the same observer on to the one it wraps around the callback, so
        // `carried` gets the transactions of both directions.
        ndk::SpAIBinder remote = loopback::makeLoopback(
                service->asBinder(), [&carried](const char* descriptor, transaction_code_t code) {
                    carried.emplace_back(descriptor, code);
                });
        std::shared_ptr<ITransport> transport = ITransport::fromBinder(remote);
        ASSERT_NE(transport, nullptr);
        EXPECT_NE(dynamic_cast<BpTransport*>(transport.get()), nullptr)
                << "the client does not hold a proxy";

        auto callback = ndk::SharedRefBase::create<RecordingCallback>();
        int32_t ret = -1;
        ndk::ScopedStatus status = transport->invokeCmd({1, 2, 3}, 7, 35, {9}, callback, &ret);
        EXPECT_EQ(statusOf(status), StatusView::ok());
        EXPECT_EQ(ret, 40);

        // A copy of the records, whose callback pointer also holds the callback's proxy until the
        // block ends.
        auto served = service->calls();
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].data1, Bytes({1, 2, 3}));
        EXPECT_EQ(served[0].param1, 7);
        EXPECT_EQ(served[0].param2, 35);
        EXPECT_EQ(served[0].data2, Bytes({9}));
        ASSERT_NE(served[0].callback, nullptr);
        // The callback crossed as a binder field, which the loopback replaces with a loopback of
        // its own; the service therefore cannot get the client's object itself.
        EXPECT_NE(dynamic_cast<BpInvokeCmdCB*>(served[0].callback.get()), nullptr)
                << "the service does not hold a proxy of the callback";
        EXPECT_EQ(service->reports(), std::vector<StatusView>{StatusView::ok()});

        auto reported = callback->calls();
        ASSERT_EQ(reported.size(), 1u);
        // The service reports 7 + 35 = 42 and swaps the vectors, so data2's {9} comes first here
        // and data1's {1, 2, 3} second.
        EXPECT_EQ(reported[0].param, 42);
        EXPECT_EQ(reported[0].data1, Bytes({9}));
        EXPECT_EQ(reported[0].data2, Bytes({1, 2, 3}));

        // Both transactions have the same code, so the descriptor tells them apart. The observer
        // runs before the target is called, which puts invokeCmd ahead of the onValues nested in
        // it.
        const std::vector<std::pair<std::string, transaction_code_t>> expected = {
                {ITransport::descriptor, kMethod}, {IInvokeCmdCB::descriptor, kMethod}};
        EXPECT_EQ(carried, expected);
        serviceAlive = service;
        callbackAlive = callback;
    }
    // The service's records hold the callback's proxy, which leads to the callback's binder. The
    // callback can therefore expire only once the service and the `served` copy are gone, as they
    // are after the block.
    EXPECT_TRUE(serviceAlive.expired());
    EXPECT_TRUE(callbackAlive.expired()) << "the service's proxy kept the callback alive";
    EXPECT_EQ(ABinderHost_debugLiveLocalBinders(), localBindersBefore);
}

enum class Road { kLocalObject, kProxyInProcess };

// Each TEST_P body runs once per Road value; checks whose result depends on the road compare
// against GetParam().
class BothRoadsTest : public TransportTest, public ::testing::WithParamInterface<Road> {
  protected:
    // The service as a client sees it on this road.
    std::shared_ptr<ITransport> reach(const std::shared_ptr<RecordingService>& service) {
        // No observer is given here, so the loopback carries the calls without reporting them.
        ndk::SpAIBinder binder = service->asBinder();
        return ITransport::fromBinder(GetParam() == Road::kLocalObject
                                              ? binder
                                              : loopback::makeLoopback(binder));
    }
};

// Each case gets a new service and callback, so exactly one recorded call is expected of each.
TEST_P(BothRoadsTest, InvokeCmdDeliversEveryArgumentAndTheCallbackReportsBack) {
    struct Case {
        const char* name;
        Bytes data1;
        int32_t param1;
        int32_t param2;
        Bytes data2;
        bool withCallback;
    };
    // With a callback, param1 + param2 must fit in int32_t, since the service adds them: INT32_MIN
    // + INT32_MAX is -1 and -1 + 1 is 0. No param2 may be -1, because it is also the value
    // expected in ret, which starts at -1.
    const Case cases[] = {
            {"empty vectors and no callback", {}, 0, 0, {}, false},
            {"a few bytes and a callback", {1, 2, 3}, 7, 35, {0xff}, true},
            {"extreme values", {0}, INT32_MIN, INT32_MAX, {}, true},
            {"64 KiB each way", Bytes(65536, 0x5a), -1, 1, Bytes(65536, 0xa5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = ndk::SharedRefBase::create<RecordingService>();
        service->reportThroughCallback = true;
        service->retToStore = c.param2;
        std::shared_ptr<ITransport> transport = reach(service);
        ASSERT_NE(transport, nullptr);
        // On the local road fromBinder must give back the very service object, on the other road
        // anything but it; without this check both runs could take the same road unnoticed.
        EXPECT_EQ(transport.get() == service.get(), GetParam() == Road::kLocalObject);

        auto callback = c.withCallback ? ndk::SharedRefBase::create<RecordingCallback>() : nullptr;
        int32_t ret = -1;
        ndk::ScopedStatus status =
                transport->invokeCmd(c.data1, c.param1, c.param2, c.data2, callback, &ret);
        EXPECT_EQ(statusOf(status), StatusView::ok());
        EXPECT_EQ(ret, c.param2);

        auto served = service->calls();
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].data1, c.data1);
        EXPECT_EQ(served[0].param1, c.param1);
        EXPECT_EQ(served[0].param2, c.param2);
        EXPECT_EQ(served[0].data2, c.data2);
        EXPECT_EQ(served[0].callback != nullptr, c.withCallback);
        // Without a callback the service reports nothing, and `callback` is null and must not be
        // dereferenced below.
        if (!c.withCallback) {
            continue;
        }
        EXPECT_EQ(served[0].callback == callback, GetParam() == Road::kLocalObject);
        auto reported = callback->calls();
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].param, c.param1 + c.param2);
        EXPECT_EQ(reported[0].data1, c.data2);
        EXPECT_EQ(reported[0].data2, c.data1);
    }
}

// On the proxy road the answers cross as the int32 and string fields the loopback knows for these
// two codes.
TEST_P(BothRoadsTest, VersionAndHashAreThePackages) {
    auto service = ndk::SharedRefBase::create<RecordingService>();
    std::shared_ptr<ITransport> transport = reach(service);
    ASSERT_NE(transport, nullptr);
    expectVersionAndHash(*transport, 1, kHashText);
}

INSTANTIATE_TEST_SUITE_P(Roads, BothRoadsTest,
                         ::testing::Values(Road::kLocalObject, Road::kProxyInProcess),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             // The text becomes part of the test's name, so it must be unique in
                             // the suite and hold no spaces or punctuation.
                             return info.param == Road::kLocalObject ? "LocalObject"
                                                                     : "ProxyInProcess";
                         });

}  // namespace
}  // namespace transport_test
