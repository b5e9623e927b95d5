/*
 * Drives a ServiceLedger as a service would: injections are set, beginCall hands each call its
 * plan and counts it, and queuedCallback and finishedCallback follow the callbacks. Most results
 * are read back from the text of report(), so its wording, including singular and plural, is part
 * of what is checked. The last test calls beginCall from several threads, so taking a unit of an
 * injection and counting the call must hold up under concurrency.
 */
#include "service_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace transportctl {
namespace {

// The exception says that the transport failed and the code says how. Reports show the pair as
// "dead object (-32)".
const ErrorStatus kDead{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Delay and error run down separately: with one delay and two errors pending, the first call gets
// both, the second only the error and the third neither.
TEST(ServiceLedger, EachCallTakesOneUnitOfEveryPendingInjection) {
    ServiceLedger ledger;
    ledger.setFailure(kDead, 2);
    ledger.setDelay(50, 1);
    EXPECT_TRUE(contains(ledger.report(), "injected delay: 50 ms for the next 1 call\n"));
    EXPECT_TRUE(
            contains(ledger.report(), "injected error: dead object (-32) for the next 2 calls\n"));

    struct Expected {
        uint32_t delayMs;
        std::optional<ErrorStatus> failure;
    };
    const Expected plans[] = {{50, kDead}, {0, kDead}, {0, std::nullopt}};
    for (const Expected& expected : plans) {
        // The arguments are the caller's pid, its uid and the bytes received, so three calls of 4
        // bytes make the 12 in the report.
        CallPlan plan = ledger.beginCall(100, 1000, 4);
        EXPECT_EQ(plan.delayMs, expected.delayMs);
        EXPECT_EQ(plan.failure, expected.failure);
    }
    const std::string report = ledger.report();
    // The delayed call is also one of the two with an error, so only the first two numbers in the
    // brackets add up to the number of calls.
    EXPECT_TRUE(contains(report, "calls: 3 (1 answered ok, 2 with an injected error, 1 delayed)\n"))
            << report;
    EXPECT_TRUE(contains(report, "bytes: 12 received")) << report;
    EXPECT_TRUE(contains(report, "injected delay: none\ninjected error: none\n")) << report;
    EXPECT_TRUE(contains(report, "  pid 100 uid 1000: 3 calls\n")) << report;
}

TEST(ServiceLedger, ClearingAndResetDropInjections) {
    ServiceLedger ledger;
    ledger.setFailure(kDead, 5);
    ledger.setDelay(10, 5);
    // No status, or a delay of 0, clears the injection whatever count comes with it; the 5 must
    // not leave five empty units behind.
    ledger.setFailure(std::nullopt, 5);
    ledger.setDelay(0, 5);
    CallPlan plan = ledger.beginCall(1, 1, 0);
    EXPECT_EQ(plan.delayMs, 0u);
    EXPECT_FALSE(plan.failure);

    ledger.setFailure(kDead, 5);
    ledger.setDelay(10, 5);
    ledger.queuedCallback();
    ledger.reset();
    // The call made before the reset is forgotten along with the injections, so this one is
    // reported as the first.
    plan = ledger.beginCall(1, 1, 0);
    EXPECT_EQ(plan.delayMs, 0u);
    EXPECT_FALSE(plan.failure);
    const std::string report = ledger.report();
    EXPECT_TRUE(contains(report, "calls: 1 (1 answered ok")) << report;
    // The queued callback is still on its way.
    EXPECT_TRUE(contains(report, "0 failed, 1 pending\n")) << report;
}

TEST(ServiceLedger, CountsCallbacksByWhereTheyRanAndRemembersTheLastFailure) {
    ServiceLedger ledger;
    ndk::ScopedStatus ok(AStatus_newOk());
    ndk::ScopedStatus dead(AStatus_fromStatus(STATUS_DEAD_OBJECT));
    // The first argument tells whether the callback ran on the worker (true) or inside the call
    // (false), and the second is the size reported back. Only delivered callbacks add their size:
    // 3 + 5 = 8, while the 7 of the failed one is left out. The two queued callbacks both finish,
    // one of them by failing, so none stays pending.
    ledger.finishedCallback(false, 3, ok.get());
    ledger.queuedCallback();
    ledger.queuedCallback();
    ledger.finishedCallback(true, 5, ok.get());
    ledger.finishedCallback(true, 7, dead.get());
    const std::string report = ledger.report();
    EXPECT_TRUE(contains(report, "8 reported back through onValues\n")) << report;
    EXPECT_TRUE(contains(report,
                         "callbacks: 2 delivered (1 inside the call, 1 from the worker), 1 failed, "
                         "0 pending\nlast failed callback: dead object (-32)\n"))
            << report;
}

TEST(ServiceLedger, CountsCallersOneByOneUpToTheBound) {
    ServiceLedger ledger;
    const pid_t extra = 3;
    // Pids 1 to kMaxCallers each get a line of their own. The three that follow find the table
    // full and share one line, while pid 1, called again afterwards, must still be counted on its
    // own line.
    for (pid_t pid = 1; pid <= pid_t(ServiceLedger::kMaxCallers) + extra; ++pid) {
        (void)ledger.beginCall(pid, 0, 0);
    }
    (void)ledger.beginCall(1, 0, 0);
    const std::string report = ledger.report();
    size_t lines = 0;
    // The leading newline ties each hit to the start of a report line, so the count is that of
    // callers listed one by one.
    for (size_t at = report.find("\n  pid "); at != std::string::npos;
         at = report.find("\n  pid ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, ServiceLedger::kMaxCallers);
    EXPECT_TRUE(contains(report, "  pid 1 uid 0: 2 calls\n")) << report;
    EXPECT_TRUE(contains(report, "  other callers: 3 calls\n")) << report;
}

// Racing calls must not take more units of an injection than were asked for.
TEST(ServiceLedger, ExactlyCountCallsFailWhenCallsRace) {
    ServiceLedger ledger;
    constexpr uint32_t kFailures = 100;
    // 8 threads with 50 calls each make 400 calls for 100 failures. All units are therefore used
    // up, and one taken twice or lost would change the total.
    constexpr int kThreads = 8, kCallsEach = 50;
    ledger.setFailure(kDead, kFailures);
    std::atomic<uint32_t> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the thread runs. The ledger and the
        // counter are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                if (ledger.beginCall(t, 0, 1).failure) failed.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), kFailures);
    EXPECT_EQ(ledger.calls(), uint64_t(kThreads * kCallsEach));
}

}  // namespace
}  // namespace transportctl
