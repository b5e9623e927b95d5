// The bindings on a platform that refuses to define the service's binder class: the
// stub then has no binder to give, while a binder of another class with the service's
// descriptor still becomes a proxy and the callback's class works as usual.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "transport_world.h"

using Define = AIBinder_Class* (*)(const char*, AIBinder_Class_onCreate, AIBinder_Class_onDestroy,
                                   AIBinder_Class_onTransact);

// Comes before the runtime's definition in the process's symbol lookup, also for the
// bindings' initialisers, which run before main.
extern "C" AIBinder_Class* AIBinder_Class_define(const char* descriptor,
                                                 AIBinder_Class_onCreate onCreate,
                                                 AIBinder_Class_onDestroy onDestroy,
                                                 AIBinder_Class_onTransact onTransact) {
    static const Define realDefine =
            reinterpret_cast<Define>(dlsym(RTLD_NEXT, "AIBinder_Class_define"));
    // Only the bindings' own class is refused; the tests' stand-ins of the same
    // descriptor are defined as usual.
    Dl_info definer;
    if (std::strcmp(descriptor, "vendor.pelk.hardware.transport.ITransport") == 0 &&
        dladdr(reinterpret_cast<void*>(onTransact), &definer) != 0 &&
        std::strstr(definer.dli_fname, "libvendor.pelk.hardware.transport-V1-ndk") != nullptr) {
        return nullptr;
    }
    return realDefine(descriptor, onCreate, onDestroy, onTransact);
}

namespace transport_test {
namespace {

TEST_F(TransportTest, AStubWithoutAClassGivesNoBinder) {
    auto service = ndk::SharedRefBase::create<RecordingService>();
    const int64_t localBindersBefore = ABinderHost_debugLiveLocalBinders();
    EXPECT_EQ(service->asBinder().get(), nullptr);
    EXPECT_EQ(service->asBinder().get(), nullptr) << "the second try found a binder";
    EXPECT_EQ(ABinderHost_debugLiveLocalBinders(), localBindersBefore);

    ndk::ScopedParcel parcel(AParcel_create());
    ASSERT_EQ(ITransport::writeToParcel(parcel.get(), service), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::shared_ptr<ITransport> read = service;
    ASSERT_EQ(ITransport::readFromParcel(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, nullptr) << "the service travelled as a binder";
}

TEST_F(TransportTest, WithoutAClassFromBinderStillKnowsTheDescriptor) {
    auto log = std::make_shared<TransactionLog>();
    ndk::SpAIBinder standIn = scriptedRemote(ITransport::descriptor, log, [](auto...) {
        return binder_status_t{STATUS_UNKNOWN_TRANSACTION};
    });
    std::shared_ptr<ITransport> proxy = ITransport::fromBinder(standIn);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->asBinder().get(), standIn.get());
    EXPECT_EQ(ITransport::fromBinder(ndk::SpAIBinder()), nullptr);
}

TEST_F(TransportTest, TheOtherInterfaceKeepsItsClass) {
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    ndk::SpAIBinder binder = callback->asBinder();
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(IInvokeCmdCB::fromBinder(binder).get(), callback.get());
}

}  // namespace
}  // namespace transport_test
