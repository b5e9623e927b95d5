// The framework used from several threads at once: a local object's binder, owners
// of one object, holders of one binder, and class callbacks racing the binder's end.
#include <binder/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "test_binders.h"

using ndk::ICInterface;
using ndk::SharedRefBase;
using ndk::SpAIBinder;

namespace {

constexpr int kThreads = 8;

TEST(FrameworkConcurrencyTest, ConcurrentAsBinderCallsShareOneBinderAtATime) {
    constexpr int kRounds = 50;
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>();
    std::vector<AIBinder*> seen(kThreads);
    std::barrier sync(kThreads + 1);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();  // start together
                SpAIBinder binder = probe->asBinder();
                seen[t] = binder.get();
                sync.arrive_and_wait();  // results are in
                sync.arrive_and_wait();  // checked; drop the binder
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        ASSERT_NE(seen[0], nullptr);
        for (AIBinder* binder : seen) EXPECT_EQ(binder, seen[0]);
        sync.arrive_and_wait();
    }
    threads.clear();
    // Every round's binder was gone before the next round began.
    EXPECT_EQ(probe->createBinderCalls, kRounds);
}

TEST(FrameworkConcurrencyTest, ConcurrentRefCallsGiveOwnersOnOneControlBlock) {
    constexpr int kRefsPerThread = 100;
    std::atomic<int> destructions{0};
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>(&destructions);
    std::vector<std::vector<std::shared_ptr<SharedRefBase>>> owners(kThreads);
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kRefsPerThread; ++i) owners[t].push_back(probe->ref());
            });
        }
    }
    EXPECT_EQ(probe.use_count(), 1 + kThreads * kRefsPerThread);
    probe.reset();
    EXPECT_EQ(destructions, 0);
    owners.clear();
    EXPECT_EQ(destructions, 1);
}

TEST(FrameworkConcurrencyTest, HoldersOfOneBinderOnManyThreadsGiveTheirReferencesBack) {
    constexpr int kCopiesPerThread = 1000;
    const SpAIBinder shared(newPlainBinder());
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                SpAIBinder mine;
                for (int i = 0; i < kCopiesPerThread; ++i) {
                    SpAIBinder copy(shared);
                    mine = copy;
                }
            });
        }
    }
    EXPECT_EQ(AIBinder_debugGetRefCount(shared.get()), 1);
}

// Two events between a test and a probe's dump or shell command: the call has begun,
// and the call may finish.
struct CallGate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

// A probe whose dump and shell command report that they have begun, then wait until
// they are released.
class BlockingProbe : public Probe {
  public:
    BlockingProbe(CallGate* gate, std::atomic<int>* destructions)
        : Probe(destructions), gate_(gate) {}

    binder_status_t dump(int, const char**, uint32_t) override { return block(); }
    binder_status_t handleShellCommand(int, int, int, const char**, uint32_t) override {
        return block();
    }

  private:
    binder_status_t block() {
        gate_->entered.set_value();
        gate_->released.wait();
        return STATUS_OK;
    }

    CallGate* const gate_;
};

TEST(FrameworkConcurrencyTest, ClassCallbacksKeepTheObjectAliveWhileItsBinderIsDestroyed) {
    // Bounds the wait for the call to begin, so that a fault cannot hang the suite.
    constexpr auto kDeadline = std::chrono::seconds(60);
    struct Case {
        const char* callback;
        binder_status_t (*call)(AIBinder* binder);
    };
    const Case cases[] = {
            {"onDump",
             [](AIBinder* b) { return ICInterface::ICInterfaceData::onDump(b, 1, nullptr, 0); }},
            {"handleShellCommand",
             [](AIBinder* b) {
                 return ICInterface::ICInterfaceData::handleShellCommand(b, 0, 1, 2, nullptr, 0);
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        CallGate gate;
        std::atomic<int> destructions{0};
        SpAIBinder binder = SharedRefBase::create<BlockingProbe>(&gate, &destructions)->asBinder();
        ASSERT_EQ(destructions, 0);  // only the binder owns the object now

        binder_status_t status = -1;
        std::jthread caller([&, raw = binder.get()] { status = c.call(raw); });
        const bool entered =
                gate.entered.get_future().wait_for(kDeadline) == std::future_status::ready;
        if (entered) {
            binder.reset();  // the binder's destroy callback drops its owner of the object
            EXPECT_EQ(destructions, 0);
        }
        gate.release.set_value();
        caller.join();
        ASSERT_TRUE(entered);
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_EQ(destructions, 1);
    }
}

}  // namespace
