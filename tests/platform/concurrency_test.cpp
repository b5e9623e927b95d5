// The runtime under many threads: strong counts, the last release racing promotions
// of weak references, transactions on one binder from many callers, and a class's name
// table read while it is replaced. Every thread starts on one latch so that the
// operations overlap; loops are bounded, nothing sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

constexpr int kThreads = 8;

// Runs `body(i)` on kThreads threads that start together, and waits for them.
template <typename Body>
void runTogether(Body body) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            body(i);
        });
    }
    for (std::thread& t : threads) t.join();
}

TEST(ConcurrentReferences, IncrementsAndDecrementsFromManyThreadsKeepTheCount) {
    Probe probe;
    AIBinder* binder = newProbeBinder(probe).release();
    runTogether([&](int) {
        for (int i = 0; i < 20000; ++i) {
            AIBinder_incStrong(binder);
            AIBinder_decStrong(binder);
        }
    });
    EXPECT_EQ(0, probe.destroys.load()) << "destroyed while the creator still held it";
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, probe.destroys.load());
}

TEST(ConcurrentReferences, LastReferencesDroppedTogetherDestroyOnce) {
    LiveCounts before;
    for (int round = 0; round < 100; ++round) {
        Probe probe;
        AIBinder* binder = newProbeBinder(probe).release();
        for (int i = 1; i < kThreads; ++i) AIBinder_incStrong(binder);
        runTogether([&](int) { AIBinder_decStrong(binder); });
        ASSERT_EQ(1, probe.destroys.load()) << "round " << round;
    }
    EXPECT_EQ(before, LiveCounts());
}

TEST(ConcurrentWeak, PromotionRacingTheLastReleaseNeverRevivesTheBinder) {
    // The destroy callback marks the probe; a promotion that succeeds afterwards would
    // hand out a binder whose object is gone.
    struct Watched {
        Probe probe;
        std::atomic<bool> destroyed{false};
    };
    static AIBinder_Class* clazz = AIBinder_Class_define(
            "pelk.test.IWatched", probeCreate,
            [](void* userData) {
                auto* watched = static_cast<Watched*>(userData);
                watched->destroyed.store(true);
                watched->probe.destroys.fetch_add(1);
            },
            probeTransact);
    LiveCounts before;
    for (int round = 0; round < 100; ++round) {
        Watched watched;
        AIBinder* binder = AIBinder_new(clazz, &watched);
        std::vector<OwnedWeak> weaks;
        for (int i = 0; i < kThreads; ++i) weaks.emplace_back(AIBinder_Weak_new(binder));
        std::atomic<int> revived{0};
        runTogether([&](int i) {
            if (i == 0) {
                AIBinder_decStrong(binder);
                return;
            }
            for (int attempt = 0; attempt < 10000; ++attempt) {
                AIBinder* promoted = AIBinder_Weak_promote(weaks[size_t(i)].get());
                if (promoted == nullptr) break;
                if (watched.destroyed.load()) revived.fetch_add(1);
                AIBinder_decStrong(promoted);
            }
        });
        ASSERT_EQ(0, revived.load()) << "round " << round;
        ASSERT_EQ(1, watched.probe.destroys.load()) << "round " << round;
        ASSERT_EQ(nullptr, AIBinder_Weak_promote(weaks[0].get()));
    }
    EXPECT_EQ(before, LiveCounts());
}

TEST(ConcurrentTransact, EachCallerRunsTheCallbackOnItsOwnThread) {
    // Which caller the running thread belongs to, as the caller set it.
    static thread_local int tCaller = -1;
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    probe.answer = [](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
        int32_t caller = -2;
        AParcel_readInt32(in, &caller);
        // Answers with the caller the request names only when this is that caller's thread.
        return AParcel_writeInt32(out, caller == tCaller ? caller : -1);
    };
    constexpr int kCalls = 500;
    LiveCounts before;
    std::atomic<int> wrong{0};
    runTogether([&](int i) {
        tCaller = i;
        for (int call = 0; call < kCalls; ++call) {
            AParcel* in = nullptr;
            AParcel* out = nullptr;
            if (AIBinder_prepareTransaction(binder.get(), &in) != STATUS_OK ||
                AParcel_writeInt32(in, i) != STATUS_OK ||
                AIBinder_transact(binder.get(), FIRST_CALL_TRANSACTION, &in, &out, 0) != STATUS_OK) {
                wrong.fetch_add(1);
                continue;
            }
            OwnedParcel reply(out);
            int32_t answer = -3;
            if (AParcel_readInt32(reply.get(), &answer) != STATUS_OK || answer != i) wrong.fetch_add(1);
        }
    });
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(kThreads * kCalls, probe.transactions.load());
    EXPECT_EQ(before, LiveCounts());
}

// Regression: the table and its length were replaced one field at a time, so a reader
// could index a new table with an old length.
TEST(ConcurrentClass, FunctionNamesStayConsistentWhileTheTableIsReplaced) {
    // Guards against a reader pairing one table with another table's length.
    static const char* longTable[] = {"long0", "long1", "long2", "long3", "long4"};
    static const char* shortTable[] = {"short0"};
    AIBinder_Class* clazz = defineProbeClass("pelk.test.IRenamed");
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, longTable, 5);
    std::atomic<int> inconsistent{0};
    runTogether([&](int i) {
        for (int n = 0; n < 20000; ++n) {
            if (i == 0) {
                bool toShort = n % 2 == 0;
                AIBinder_Class_setTransactionCodeToFunctionNameMap(
                        clazz, toShort ? shortTable : longTable, toShort ? 1 : 5);
                continue;
            }
            const char* last = AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION + 4);
            const char* first = AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION);
            if ((last != nullptr && last != longTable[4]) ||
                (first != longTable[0] && first != shortTable[0])) {
                inconsistent.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(0, inconsistent.load()) << "a name came from a table mixed with another's length";
}

}  // namespace
}  // namespace binder_host_test
