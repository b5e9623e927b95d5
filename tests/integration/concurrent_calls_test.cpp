// Many client threads calling one proxy at once: every call, and every callback it
// brings about, carries its own values and none of another's.
#include <gtest/gtest.h>

#include "test_world.h"

namespace pelk_it {
namespace {

// Sixteen threads share one transport proxy and run the same loop, once for the nested road and
// once for the worker road. Each thread keeps one callback for its whole loop, so a report
// delivered to another thread's callback upsets a count there. Calls and reports are checked in
// step, and the service's own count is read after the threads have finished.
constexpr int kThreads = 16;
constexpr int kCallsPerThread = 40;

using ConcurrentCallsTest = ServiceTestWithParam<CallbackRoad>;

TEST_P(ConcurrentCallsTest, EveryThreadGetsItsOwnAnswers) {
    prepareFor(GetParam());
    const CallbackRoad road = GetParam();

    bool finished = runOnThreads(
            kThreads,
            [transport = service.transport, road](int thread) {
                auto callback = ndk::SharedRefBase::create<RecordingCallback>();
                for (int i = 0; i < kCallsPerThread; ++i) {
                    // Unique across the test because i stays below 1000: thread 15 at i = 39 gives
                    // 15039.
                    const int32_t tag = thread * 1000 + i;
                    const Bytes data1 = tagged(thread, i, size_t(1 + (thread * 13 + i) % 200));
                    // Sizes run 0, 1, 2, so empty data is covered too; adding kThreads keeps these
                    // tags (16 to 31) apart from those of data1.
                    const Bytes data2 = tagged(thread + kThreads, i, size_t(i % 3));
                    Outcome outcome = call(*transport, road.op, tag, callback, data1, data2);
                    ASSERT_EQ(outcome.code, 0) << "call " << tag;
                    EXPECT_EQ(outcome.ret, -tag);
                    // The callback outlives the iteration, so its count is cumulative; a report
                    // may also come after the call has returned.
                    ASSERT_TRUE(callback->calls().waitFor(i + 1, Clock::now() + kDeadline));
                    std::vector<Report> reports = callback->reports();
                    ASSERT_EQ(reports.size(), size_t(i + 1)) << "call " << tag;
                    EXPECT_EQ(reports.back().param, tag);
                    EXPECT_EQ(reports.back().data1, data2);
                    EXPECT_EQ(reports.back().data2, data1);
                    // Compares two booleans, so a report on the wrong thread fails on either road.
                    EXPECT_EQ(reports.back().thread == std::this_thread::get_id(),
                              road.onCallersThread);
                }
            },
            Clock::now() + kDeadline);

    ASSERT_TRUE(finished) << "a caller hangs";
    EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), kThreads * kCallsPerThread);
}

INSTANTIATE_TEST_SUITE_P(Roads, ConcurrentCallsTest, ::testing::Values(kNestedRoad, kWorkerRoad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk_it
