// The road of one invokeCmd between two processes: the call, its callback inside the
// call and later from a worker, the package's version and hash, and a callback that
// comes back to the process that owns it.
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <gtest/gtest.h>

#include "test_world.h"

namespace pelk_it {
namespace {

using aidl::vendor::pelk::hardware::transport::BnTransport;

using InvokeCmdRoadTest = ServiceTestWithParam<CallbackRoad>;

TEST_P(InvokeCmdRoadTest, CallbackGetsItsValuesAndTheCallItsAnswer) {
    prepareFor(GetParam());
    EXPECT_TRUE(service.transport->isRemote());
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    const Bytes data1{1, 2, 3};
    const Bytes data2{0xfe, 0x00};

    Outcome outcome = call(*service.transport, GetParam().op, 41, callback, data1, data2);

    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.ret, -41);
    ASSERT_TRUE(callback->calls().waitFor(1, Clock::now() + kDeadline));
    std::vector<Report> reports = callback->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].param, 41);
    EXPECT_EQ(reports[0].data1, data2);
    EXPECT_EQ(reports[0].data2, data1);
    EXPECT_EQ(reports[0].callingPid, service.process->pid());
    EXPECT_TRUE(reports[0].handlingTransaction);
    EXPECT_EQ(reports[0].thread == std::this_thread::get_id(), GetParam().onCallersThread);
}

INSTANTIATE_TEST_SUITE_P(Roads, InvokeCmdRoadTest, ::testing::Values(kNestedRoad, kWorkerRoad),
                         [](const auto& info) { return std::string(info.param.name); });

using AcrossProcessesTest = ServiceTest;

TEST_F(AcrossProcessesTest, VersionAndHashAreThePackagesBothWays) {
    int32_t version = 0;
    std::string hash;
    EXPECT_EQ(codeOf(service.transport->getInterfaceVersion(&version)), 0);
    EXPECT_EQ(codeOf(service.transport->getInterfaceHash(&hash)), 0);
    EXPECT_EQ(version, ITransport::version);
    EXPECT_EQ(hash, ITransport::hash);
    EXPECT_EQ(hash.size(), 40u);
    // The service asks the same of the client's callback, inside its call.
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    EXPECT_EQ(ask(*service.transport, kCallbackMeta, 0, callback), IInvokeCmdCB::version);
}

// --- a callback coming home ---

// The callback sent to the service's echo object in a request and read from its reply.
std::shared_ptr<IInvokeCmdCB> echoedBySession(TestPlace&, ServiceProcess&,
                                              const std::shared_ptr<RecordingCallback>& callback) {
    ndk::SpAIBinder echo(ABinderHost_waitForService(kEchoName, 0));
    if (echo.get() == nullptr || !AIBinder_associateClass(echo.get(), echoProxyClass())) {
        ADD_FAILURE() << "no echo object of the service's class";
        return nullptr;
    }
    ndk::ScopedParcel request;
    ndk::ScopedParcel reply;
    ndk::SpAIBinder back;
    EXPECT_EQ(AIBinder_prepareTransaction(echo.get(), request.outPtr()), STATUS_OK);
    EXPECT_EQ(AParcel_writeStrongBinder(request.get(), callback->asBinder().get()), STATUS_OK);
    EXPECT_EQ(AIBinder_transact(echo.get(), kEchoBinder, request.outPtr(), reply.outPtr(), 0),
              STATUS_OK);
    if (reply.get() == nullptr) return nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(reply.get(), back.outPtr()), STATUS_OK);
    EXPECT_EQ(back.get(), callback->asBinder().get()) << "not the callback's own binder";
    return IInvokeCmdCB::fromBinder(back);
}

// This process's own ITransport, which keeps the callback that each call brings.
class OwnerTransport : public BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(const Bytes&, int32_t, int32_t, const Bytes&,
                                const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_ = callback;
        }
        calls_.raise();
        *ret = 0;
        return ndk::ScopedStatus(AStatus_newOk());
    }
    EventCount& calls() { return calls_; }
    std::shared_ptr<IInvokeCmdCB> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    EventCount calls_;
    std::mutex mutex_;
    std::shared_ptr<IInvokeCmdCB> received_;  // guarded by mutex_
};

// The callback held by the service since an invokeCmd, and handed back by the service
// to an ITransport that this process publishes: the road of a client that is a service
// too. Regression: over that second session the callback arrived as a proxy.
std::shared_ptr<IInvokeCmdCB> sentBackToOwnersService(
        TestPlace&, ServiceProcess& service, const std::shared_ptr<RecordingCallback>& callback) {
    static constexpr const char* kOwnerName = "vendor.pelk.hardware.transport.ITransport/owner";
    ABinderProcess_startThreadPool();
    auto owner = ndk::SharedRefBase::create<OwnerTransport>();
    if (AServiceManager_addService(owner->asBinder().get(), kOwnerName) != EX_NONE) {
        ADD_FAILURE() << "cannot publish " << kOwnerName;
        return nullptr;
    }
    EXPECT_EQ(ask(*service.transport, kHold, 1, callback), 1);
    const std::string name = kOwnerName;
    Outcome sent = call(*service.transport, kSendBack, 1, nullptr, Bytes(name.begin(), name.end()));
    EXPECT_EQ(sent.code, 0);
    EXPECT_EQ(sent.ret, 0) << "the owner's ITransport was not reached";
    if (!owner->calls().waitFor(1, Clock::now() + kDeadline)) return nullptr;
    return owner->received();
}

struct HomecomingCase {
    const char* name;
    std::shared_ptr<IInvokeCmdCB> (*road)(TestPlace&, ServiceProcess&,
                                          const std::shared_ptr<RecordingCallback>&);
};

TEST(CallbackHomecomingTest, CallbackSentBackToItsOwnerIsTheSameObject) {
    const HomecomingCase cases[] = {
            {"echoed on the session it came by", echoedBySession},
            {"held by the service, then sent to the owner's own service", sentBackToOwnersService},
    };
    for (const HomecomingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlace place;
        ServiceProcess service = startService(place);
        ASSERT_NE(service.transport, nullptr);
        auto callback = ndk::SharedRefBase::create<RecordingCallback>();

        std::shared_ptr<IInvokeCmdCB> back = c.road(place, service, callback);

        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back.get(), callback.get());
        EXPECT_FALSE(back->isRemote());
    }
}

}  // namespace
}  // namespace pelk_it
