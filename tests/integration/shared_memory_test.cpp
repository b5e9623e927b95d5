// Large parcels cross between processes through the data socket's shared region, small
// ones on the socket: every byte arrives on both roads, at and around the switch-over
// size and up to the maximum (beyond it the sender refuses, as before), in both
// directions on one region, from many threads on one proxy at once; a service killed in
// the middle of a large call ends it with dead object and leaves no descriptor or
// mapping behind.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <string>

#include "settings.h"
#include "test_world.h"

namespace pelk_it {
namespace {

// Both processes keep the default switch-over size and maximum.
constexpr size_t kSwitch = binder_host::kDefaultSharedMemoryMin;
constexpr size_t kMax = 1 << 20;
// A request to the echo object is its interface token ("pelk.test.IEcho": a count, 15
// bytes and a zero, 20 bytes in all) and the byte array (a count, the bytes padded to 4).
constexpr size_t kEchoRequestFrame = 24;

// The payload whose echo request parcel is `parcel` bytes.
constexpr size_t payloadFor(size_t parcel) { return parcel - kEchoRequestFrame; }

// How many shared regions the process `pid` ("self" for this one) has mapped.
int regionMappings(const std::string& pid) {
    std::ifstream maps("/proc/" + pid + "/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("pelk-binder-region") != std::string::npos) ++count;
    }
    return count;
}

// `n` bytes that differ from call to call and from byte to byte.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

// The service's echo object, with the class whose token its requests carry.
ndk::SpAIBinder echoObject() {
    ndk::SpAIBinder echo(ABinderHost_waitForService(kEchoName, 0));
    if (echo.get() == nullptr || !AIBinder_associateClass(echo.get(), echoProxyClass())) {
        ADD_FAILURE() << "no echo object of the service's class";
        return ndk::SpAIBinder();
    }
    return echo;
}

// Sends `bytes` to the echo object and reads them back: the call's status, and on
// success `*back` and the byte count the service read.
binder_status_t echo(AIBinder* object, const Bytes& bytes, Bytes* back, int32_t* counted) {
    ndk::ScopedParcel request;
    ndk::ScopedParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(object, request.outPtr());
    if (status == STATUS_OK) {
        status = AParcel_writeByteArray(request.get(), reinterpret_cast<const int8_t*>(bytes.data()),
                                        int32_t(bytes.size()));
    }
    if (status == STATUS_OK) status = AIBinder_transact(object, kEchoBytes, request.outPtr(), reply.outPtr(), 0);
    if (status != STATUS_OK) return status;
    status = AParcel_readByteArray(reply.get(), back, [](void* array, int32_t length, int8_t** out) {
        auto* v = static_cast<Bytes*>(array);
        if (length < 0) return false;
        v->resize(size_t(length));
        *out = reinterpret_cast<int8_t*>(v->data());
        return true;
    });
    return status == STATUS_OK ? AParcel_readInt32(reply.get(), counted) : status;
}

// Echoes `bytes` and checks that every byte came back.
void expectEchoed(AIBinder* object, const Bytes& bytes) {
    Bytes back;
    int32_t counted = -1;
    ASSERT_EQ(echo(object, bytes, &back, &counted), STATUS_OK);
    EXPECT_EQ(counted, int32_t(bytes.size()));
    EXPECT_TRUE(back == bytes) << "the bytes changed on the way";
}

TEST(SharedMemoryTest, PayloadsAroundTheSwitchOverAndUpToTheMaximumArriveWhole) {
    const struct {
        const char* name;
        size_t payload;
        bool throughRegion;  // the request's parcel goes through the shared region
    } cases[] = {
            {"largest parcel on the socket", payloadFor(kSwitch - 4), false},
            {"switch-over size, padded to it", payloadFor(kSwitch) - 3, true},
            {"switch-over size", payloadFor(kSwitch), true},
            {"one word more", payloadFor(kSwitch + 4), true},
            {"reply at the switch-over size", kSwitch - 8, true},
            {"the maximum", payloadFor(kMax), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlace place;
        ServiceProcess service = startService(place);
        ASSERT_NE(service.transport, nullptr);
        ndk::SpAIBinder object = echoObject();
        ASSERT_NE(object.get(), nullptr);
        const std::string servicePid = std::to_string(service.process->pid());

        expectEchoed(object.get(), pattern(c.payload, 1));
        expectEchoed(object.get(), pattern(c.payload, 2));

        // One region on the one socket of these calls, mapped by both sides, or none.
        EXPECT_EQ(regionMappings("self"), c.throughRegion ? 1 : 0);
        EXPECT_EQ(regionMappings(servicePid), c.throughRegion ? 1 : 0);
    }
}

TEST(SharedMemoryTest, RequestBeyondTheMaximumFailsOnTheSenderAndTheSessionGoesOn) {
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    ndk::SpAIBinder object = echoObject();
    ASSERT_NE(object.get(), nullptr);
    expectEchoed(object.get(), pattern(payloadFor(kMax), 3));

    Bytes back;
    int32_t counted = -1;
    EXPECT_EQ(echo(object.get(), pattern(payloadFor(kMax) + 1, 4), &back, &counted),
              STATUS_FAILED_TRANSACTION);

    expectEchoed(object.get(), pattern(payloadFor(kMax), 5));
    expectEchoed(object.get(), pattern(16, 6));
}

TEST(SharedMemoryTest, CallbackInsideTheCallUsesTheSameRegionTheOtherWay) {
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    constexpr int32_t kBig = 256 * 1024;

    // This side makes the region; the service's onValues, nested on the same socket,
    // writes into it; then this side again.
    EXPECT_EQ(call(*service.transport, kSize, 0, nullptr, pattern(kBig, 7)).ret, kBig);
    EXPECT_EQ(ask(*service.transport, kReportBig, kBig, callback), 0);
    EXPECT_EQ(call(*service.transport, kSize, 0, nullptr, pattern(kBig, 8)).ret, kBig);

    std::vector<Report> reports = callback->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].data1 == Bytes(size_t(kBig), 0x5a)) << "the callback's bytes changed";
    EXPECT_EQ(regionMappings("self"), 1);
    EXPECT_EQ(regionMappings(std::to_string(service.process->pid())), 1);
}

TEST(SharedMemoryTest, ManyThreadsOnOneProxyGetTheirOwnBytesBack) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 20;
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    ndk::SpAIBinder object = echoObject();
    ASSERT_NE(object.get(), nullptr);
    auto wrong = std::make_shared<std::array<std::atomic<int>, kThreads>>();
    for (auto& w : *wrong) w = -1;

    ThreadGroup threads;
    threads.start(kThreads, [object, wrong](int t) {
        int failures = 0;
        for (int i = 0; i < kCalls; ++i) {
            // Sizes on both sides of the switch-over, different on every thread.
            const size_t size = kSwitch / 2 + size_t(t * 7919 + i * 104729) % (4 * kSwitch);
            const Bytes bytes = pattern(size, uint32_t(t * kCalls + i));
            Bytes back;
            int32_t counted = -1;
            if (echo(object.get(), bytes, &back, &counted) != STATUS_OK || back != bytes ||
                counted != int32_t(size)) {
                ++failures;
            }
        }
        (*wrong)[size_t(t)] = failures;
    });
    ASSERT_TRUE(threads.joinBy(Clock::now() + kDeadline)) << "calls did not finish";
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*wrong)[size_t(t)], 0) << "thread " << t;
}

TEST(SharedMemoryTest, ServiceKilledInsideALargeCallEndsItWithDeadObjectAndLeavesNothing) {
    TestPlace place;
    // The runtime's own descriptors, made on first use, belong to the baseline.
    EXPECT_EQ(AServiceManager_checkService("pelk.test.INobody/none"), nullptr);
    const int descriptors = openDescriptors("self");
    ThreadGroup caller;  // joined after the service is gone, whatever happens
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    auto code = std::make_shared<std::atomic<int32_t>>(1);

    // kBlock calls back to say it has arrived, then waits: the request's bytes have
    // crossed through the region by then.
    caller.start(1, [transport = service.transport, callback, code](int) {
        *code = call(*transport, kBlock, 1, callback, pattern(256 * 1024, 9)).code;
    });
    ASSERT_TRUE(callback->calls().waitFor(1, Clock::now() + kDeadline)) << "the call did not arrive";
    EXPECT_EQ(regionMappings("self"), 1);

    service.process->kill9();

    ASSERT_TRUE(caller.joinBy(Clock::now() + kDeadline)) << "the call outlived the service";
    EXPECT_EQ(code->load(), STATUS_DEAD_OBJECT);
    EXPECT_EQ(call(*service.transport, kSize, 0, nullptr, pattern(256 * 1024, 10)).code,
              STATUS_DEAD_OBJECT);
    service.transport.reset();
    service.binder.reset();
    service.process.reset();  // and its pipes
    // The region goes with its socket.
    ASSERT_TRUE(descriptorsDropTo("self", descriptors, Clock::now() + kDeadline))
            << openDescriptors("self") << " descriptors open, " << descriptors << " before";
    EXPECT_EQ(regionMappings("self"), 0);
}

}  // namespace
}  // namespace pelk_it
