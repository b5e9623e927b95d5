// Proxies used by several threads at once: the hash cache is filled by one transaction,
// and concurrent calls through one proxy each get their own answer.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "transport_world.h"

namespace transport_test {
namespace {

// The latch below counts on exactly this many arrivals. With fewer threads than that it would
// never open, and the joins would hang.
constexpr int kThreads = 8;

TEST_F(TransportTest, ConcurrentFirstHashCallsSendOneTransaction) {
    auto log = std::make_shared<TransactionLog>();
    ndk::SpAIBinder remote = scriptedRemote(
            ITransport::descriptor, log, [](transaction_code_t, const AParcel*, AParcel* out) {
                ndk::ScopedStatus ok(AStatus_newOk());
                return replyWith(out, ok.get(), [](AParcel* reply) {
                    return AParcel_writeString(reply, kHashText, 40);
                });
            });
    std::shared_ptr<ITransport> proxy = ITransport::fromBinder(remote);
    ASSERT_NE(proxy, nullptr);

    // Holds every thread until the eighth has arrived, so the first hash calls start close
    // together, while the cache can still be empty.
    std::latch start(kThreads);
    // Sized before the threads start: each thread writes its own element, and growing the vectors
    // meanwhile would move elements under other threads.
    std::vector<std::string> hashes(kThreads);
    std::vector<StatusView> statuses(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop changes it while threads run. The rest is captured
        // by reference and stays alive until the joins.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            statuses[i] = statusOf(proxy->getInterfaceHash(&hashes[i]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Eight calls must lead to one transaction, so seven threads get the text without sending
    // anything themselves.
    EXPECT_EQ(log->count(kHash), 1);
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], StatusView::ok());
        EXPECT_EQ(hashes[i], kHashText);
    }
}

TEST_F(TransportTest, ConcurrentCallsThroughOneProxyEachGetTheirOwnAnswer) {
    auto service = ndk::SharedRefBase::create<RecordingService>();
    service->reportThroughCallback = true;
    std::shared_ptr<ITransport> proxy =
            ITransport::fromBinder(loopback::makeLoopback(service->asBinder()));
    ASSERT_NE(proxy, nullptr);

    std::latch start(kThreads);
    // One callback per thread, so a report delivered to the wrong call lands in the wrong recorder
    // and is noticed.
    std::vector<std::shared_ptr<RecordingCallback>> callbacks;
    for (int i = 0; i < kThreads; ++i) {
        callbacks.push_back(ndk::SharedRefBase::create<RecordingCallback>());
    }
    std::vector<StatusView> statuses(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            int32_t ret = 0;
            statuses[i] = statusOf(proxy->invokeCmd({static_cast<uint8_t>(i)}, i, 100, {},
                                                    callbacks[i], &ret));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(service->calls().size(), size_t{kThreads});
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i], StatusView::ok());
        auto reported = callbacks[i]->calls();
        ASSERT_EQ(reported.size(), 1u);
        // Each thread's values differ: thread 3 sends byte 3 with 3 and 100, and must find 103 and
        // byte 3 in its own callback.
        EXPECT_EQ(reported[0].param, i + 100);
        EXPECT_EQ(reported[0].data2, Bytes({static_cast<uint8_t>(i)}));
    }
}

}  // namespace
}  // namespace transport_test
