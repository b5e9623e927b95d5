// What the proxies ask of the platform for a call: the vendor flag on every
// transaction, nothing sent when a field cannot be written, byte vectors too long for
// a count refused before anything goes out; and a stub's new binder handed to its
// holder without a count taken and given back on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "request_log.h"
#include "support/sanitizers.h"
#include "transport_world.h"

namespace transport_test {
namespace {

constexpr binder_flags_t kVendorFlag = 0x10000000;

// A remote that answers every code as the package's remotes do: OK, then an int32 for
// the method and the version, a string for the hash.
binder_status_t answerEverything(transaction_code_t code, const AParcel*, AParcel* out) {
    ndk::ScopedStatus ok(AStatus_newOk());
    return replyWith(out, ok.get(), [code](AParcel* reply) {
        if (code == kHash) return AParcel_writeString(reply, kHashText, int32_t(strlen(kHashText)));
        return AParcel_writeInt32(reply, 1);
    });
}

struct ProxyCall {
    const char* name;
    const char* descriptor;
    transaction_code_t code;
    // Makes the call on a proxy over `remote`; its status.
    std::function<StatusView(const ndk::SpAIBinder& remote)> make;
};

StatusView invokeCmd(const ndk::SpAIBinder& remote, const Bytes& data1 = {}, const Bytes& data2 = {}) {
    int32_t ret = 0;
    return statusOf(ITransport::fromBinder(remote)->invokeCmd(data1, 1, 2, data2, nullptr, &ret));
}

StatusView onValues(const ndk::SpAIBinder& remote, const Bytes& data1 = {}, const Bytes& data2 = {}) {
    return statusOf(IInvokeCmdCB::fromBinder(remote)->onValues(3, data1, data2));
}

std::vector<ProxyCall> proxyCalls() {
    return {
            {"ITransport::invokeCmd", ITransport::descriptor, kMethod,
             [](const ndk::SpAIBinder& r) { return invokeCmd(r, {1, 2}, {3}); }},
            {"ITransport::getInterfaceVersion", ITransport::descriptor, kVersion,
             [](const ndk::SpAIBinder& r) {
                 int32_t version = 0;
                 return statusOf(ITransport::fromBinder(r)->getInterfaceVersion(&version));
             }},
            {"ITransport::getInterfaceHash", ITransport::descriptor, kHash,
             [](const ndk::SpAIBinder& r) {
                 std::string hash;
                 return statusOf(ITransport::fromBinder(r)->getInterfaceHash(&hash));
             }},
            {"IInvokeCmdCB::onValues", IInvokeCmdCB::descriptor, kMethod,
             [](const ndk::SpAIBinder& r) { return onValues(r, {1}, {2, 3}); }},
            {"IInvokeCmdCB::getInterfaceVersion", IInvokeCmdCB::descriptor, kVersion,
             [](const ndk::SpAIBinder& r) {
                 int32_t version = 0;
                 return statusOf(IInvokeCmdCB::fromBinder(r)->getInterfaceVersion(&version));
             }},
            {"IInvokeCmdCB::getInterfaceHash", IInvokeCmdCB::descriptor, kHash,
             [](const ndk::SpAIBinder& r) {
                 std::string hash;
                 return statusOf(IInvokeCmdCB::fromBinder(r)->getInterfaceHash(&hash));
             }},
    };
}

// Regression guard: a proxy that sent its transactions without the vendor flag
// passed every other test.
TEST_F(TransportTest, EveryTransactionOfEitherProxyCarriesTheVendorFlag) {
    for (const ProxyCall& c : proxyCalls()) {
        SCOPED_TRACE(c.name);
        auto remoteLog = std::make_shared<TransactionLog>();
        ndk::SpAIBinder remote = scriptedRemote(c.descriptor, remoteLog, answerEverything);
        RequestLog log;

        EXPECT_EQ(c.make(remote), StatusView::ok());

        const std::vector<RequestLog::Transaction> sent = log.transactions();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].flags, kVendorFlag);
    }
}

// Regression guard: a proxy that sent a request whose field could not be written
// passed every other test.
TEST_F(TransportTest, AFailedWriteWhileBuildingARequestEndsTheCallWithNothingSent) {
    const struct {
        const char* name;
        const char* descriptor;
        const char* write;
        int nth;
    } cases[] = {
            {"invokeCmd: data1", ITransport::descriptor, "AParcel_writeByteArray", 1},
            {"invokeCmd: param1", ITransport::descriptor, "AParcel_writeInt32", 1},
            {"invokeCmd: param2", ITransport::descriptor, "AParcel_writeInt32", 2},
            {"invokeCmd: data2", ITransport::descriptor, "AParcel_writeByteArray", 2},
            {"invokeCmd: callback", ITransport::descriptor, "AParcel_writeStrongBinder", 1},
            {"onValues: param", IInvokeCmdCB::descriptor, "AParcel_writeInt32", 1},
            {"onValues: data1", IInvokeCmdCB::descriptor, "AParcel_writeByteArray", 1},
            {"onValues: data2", IInvokeCmdCB::descriptor, "AParcel_writeByteArray", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto remoteLog = std::make_shared<TransactionLog>();
        ndk::SpAIBinder remote = scriptedRemote(c.descriptor, remoteLog, answerEverything);
        RequestLog log;
        log.failWrite(c.write, c.nth, STATUS_NO_MEMORY);

        const StatusView status = c.descriptor == ITransport::descriptor ? invokeCmd(remote, {1}, {2})
                                                                         : onValues(remote, {1}, {2});

        EXPECT_EQ(status, StatusView::failed(STATUS_NO_MEMORY));
        EXPECT_TRUE(log.transactions().empty()) << "a transaction went out";
        EXPECT_EQ(remoteLog->total(), 0);
    }
}

// Regression guard: only the byte-array writer was tested, so a proxy that wrote a
// vector past it, with a count that wraps, passed every test.
TEST_F(TransportTest, ByteVectorsTooLongForACountAreRefusedByBothProxiesWithNothingSent) {
    if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "a vector this long needs a 64-bit size_t";
#if PELK_UNDER_SANITIZER
    GTEST_SKIP() << "2 GiB are too much beside a sanitizer's shadow memory";
#endif
    Bytes tooLong;
    try {
        tooLong.resize(size_t{2147483648});  // one past the largest count
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no memory for a vector of 2 GiB";
    }
    const struct {
        const char* name;
        const char* descriptor;
        std::function<StatusView(const ndk::SpAIBinder&)> make;
    } cases[] = {
            {"invokeCmd: data1", ITransport::descriptor, [&](auto& r) { return invokeCmd(r, tooLong, {}); }},
            {"invokeCmd: data2", ITransport::descriptor, [&](auto& r) { return invokeCmd(r, {}, tooLong); }},
            {"onValues: data1", IInvokeCmdCB::descriptor, [&](auto& r) { return onValues(r, tooLong, {}); }},
            {"onValues: data2", IInvokeCmdCB::descriptor, [&](auto& r) { return onValues(r, {}, tooLong); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto remoteLog = std::make_shared<TransactionLog>();
        ndk::SpAIBinder remote = scriptedRemote(c.descriptor, remoteLog, answerEverything);
        RequestLog log;

        EXPECT_EQ(c.make(remote), StatusView::failed(STATUS_BAD_VALUE));
        EXPECT_TRUE(log.transactions().empty()) << "a transaction went out";
        EXPECT_EQ(remoteLog->total(), 0);
        // Refused by the bindings themselves: no count, wrapped or not, reached the platform.
        for (int32_t length : log.byteArrayLengths()) EXPECT_GE(length, 0) << "a wrapped count";
    }
}

// Stubs whose createBinder, protected, a test may call.
struct OpenService : RecordingService {
    using RecordingService::createBinder;
};
struct OpenCallback : RecordingCallback {
    using RecordingCallback::createBinder;
};

// Regression: createBinder counted its new binder up and down again on the way out; the
// binder passes to its holder with the one reference AIBinder_new made.
TEST_F(TransportTest, CreateBinderHandsItsNewBinderOverWithoutACountTakenAndGivenBack) {
    auto service = ndk::SharedRefBase::create<OpenService>();
    auto callback = ndk::SharedRefBase::create<OpenCallback>();
    const struct {
        const char* name;
        std::function<ndk::SpAIBinder()> create;
    } cases[] = {
            {"BnTransport", [&] { return service->createBinder(); }},
            {"BnInvokeCmdCB", [&] { return callback->createBinder(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log;

        ndk::SpAIBinder binder = c.create();

        ASSERT_NE(binder.get(), nullptr);
        EXPECT_EQ(log.countCallsOn(binder.get()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace transport_test
