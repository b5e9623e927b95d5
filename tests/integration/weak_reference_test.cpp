// Weak references to objects of another process: promoted while the owner's object
// lives, also after every strong reference of this process has gone; refused once the
// owner dropped the object or died; never keeping the object alive, and given back
// when the last one goes or their holder dies.
#include <binder/binder_process.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "test_world.h"

namespace pelk_it {
namespace {

// Owns one weak reference; neither copied nor moved. Promoted from any thread, reset
// by one while no other uses it.
class Weak {
  public:
    explicit Weak(AIBinder* binder) : weak_(AIBinder_Weak_new(binder)) {}
    ~Weak() { AIBinder_Weak_delete(weak_); }
    Weak(const Weak&) = delete;
    Weak& operator=(const Weak&) = delete;

    AIBinder_Weak* get() const { return weak_; }
    ndk::SpAIBinder promote() const { return ndk::SpAIBinder(AIBinder_Weak_promote(weak_)); }
    void reset() { AIBinder_Weak_delete(std::exchange(weak_, nullptr)); }

  private:
    AIBinder_Weak* weak_;
};

// The objects that the test service keeps under ids, through its echo object.
class KeptObjects {
  public:
    KeptObjects() : echo_(ABinderHost_waitForService(kEchoName, 0)) {
        if (echo_.get() == nullptr || !AIBinder_associateClass(echo_.get(), echoProxyClass())) {
            ADD_FAILURE() << "no echo object of the service's class";
            echo_ = ndk::SpAIBinder();
        }
    }

    // A new object that the service keeps under `id`; null on failure (reported).
    ndk::SpAIBinder keep(int32_t id) {
        ndk::ScopedParcel reply = transact(kKeepObject, {id});
        ndk::SpAIBinder object;
        if (reply.get() != nullptr) {
            EXPECT_EQ(AParcel_readStrongBinder(reply.get(), object.outPtr()), STATUS_OK);
        }
        if (object.get() == nullptr || !AIBinder_associateClass(object.get(), keptProxyClass())) {
            ADD_FAILURE() << "no kept object " << id;
            return ndk::SpAIBinder();
        }
        return object;
    }
    // The service lets go of its reference; 1 when it had one.
    int32_t drop(int32_t id) { return number(kDropObject, {id}); }
    // The waits of the service: what it counted when the count was reached or its
    // bound passed.
    int32_t awaitStrongCount(int32_t id, int32_t n) { return number(kAwaitStrongCount, {id, n}); }
    int32_t awaitDestroys(int32_t id, int32_t n) { return number(kAwaitDestroys, {id, n}); }
    int32_t awaitWeakHolds(int32_t n) { return number(kAwaitWeakHolds, {n}); }

  private:
    ndk::ScopedParcel transact(EchoCode code, std::initializer_list<int32_t> args) {
        ndk::ScopedParcel request;
        ndk::ScopedParcel reply;
        if (echo_.get() == nullptr) return reply;
        EXPECT_EQ(AIBinder_prepareTransaction(echo_.get(), request.outPtr()), STATUS_OK);
        for (int32_t arg : args) EXPECT_EQ(AParcel_writeInt32(request.get(), arg), STATUS_OK);
        EXPECT_EQ(AIBinder_transact(echo_.get(), code, request.outPtr(), reply.outPtr(), 0),
                  STATUS_OK)
                << "echo code " << code;
        return reply;
    }
    int32_t number(EchoCode code, std::initializer_list<int32_t> args) {
        ndk::ScopedParcel reply = transact(code, args);
        int32_t value = INT32_MIN;
        if (reply.get() != nullptr) {
            EXPECT_EQ(AParcel_readInt32(reply.get(), &value), STATUS_OK);
        }
        return value;
    }

    ndk::SpAIBinder echo_;
};

// The answer of a kept object to kKeptId: its id, kCalledWhenDestroyed, or the status
// of a call that failed.
int32_t keptIdOf(AIBinder* object) {
    ndk::ScopedParcel request;
    ndk::ScopedParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(object, request.outPtr());
    if (status == STATUS_OK) {
        status = AIBinder_transact(object, kKeptId, request.outPtr(), reply.outPtr(), 0);
    }
    int32_t id = 0;
    if (status == STATUS_OK) status = AParcel_readInt32(reply.get(), &id);
    return status == STATUS_OK ? id : status;
}

// What this process counts, to be back where it was at the end of a test.
struct LocalCounts {
    int64_t proxies = ABinderHost_debugLiveProxies();
    int64_t weakRefs = ABinderHost_debugLiveWeakRefs();
};
void expectBackTo(const LocalCounts& before) {
    LocalCounts now;
    EXPECT_EQ(now.proxies, before.proxies) << "live proxies";
    EXPECT_EQ(now.weakRefs, before.weakRefs) << "live weak references";
}

class WeakReferenceTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        kept = std::make_unique<KeptObjects>();
        ASSERT_EQ(kept->awaitWeakHolds(0), 0) << "a fresh service is held weakly by nobody";
        before = LocalCounts();
    }

    // A kept object that this process holds only weakly, once the service holds the
    // only strong reference (ours has reached it).
    std::unique_ptr<Weak> weakAlone(int32_t id) {
        ndk::SpAIBinder object = kept->keep(id);
        if (object.get() == nullptr) return nullptr;
        auto weak = std::make_unique<Weak>(object.get());
        ndk::SpAIBinder again = weak->promote();
        EXPECT_EQ(again.get(), object.get()) << "promoted while held here: the same proxy";
        again.reset();
        object.reset();
        EXPECT_EQ(kept->awaitWeakHolds(1), 1);
        EXPECT_EQ(kept->awaitStrongCount(id, 1), 1) << "our strong reference was not released";
        return weak;
    }

    LocalCounts before;
    std::unique_ptr<KeptObjects> kept;
};

// A weak reference was promoted only while this process still held a strong one.
TEST_F(WeakReferenceTest, PromotesAfterTheLastStrongReferenceHereWentWhileTheOwnerHoldsIt) {
    std::unique_ptr<Weak> weak = weakAlone(1);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(ABinderHost_debugLiveProxies(), before.proxies) << "a weak reference is no proxy";

    ndk::SpAIBinder promoted = weak->promote();
    ASSERT_NE(promoted.get(), nullptr);
    EXPECT_EQ(keptIdOf(promoted.get()), 1);
    EXPECT_EQ(kept->awaitStrongCount(1, 2), 2) << "the promoted reference holds the object there";
    ndk::SpAIBinder again = weak->promote();
    EXPECT_EQ(again.get(), promoted.get()) << "one proxy for one object";

    again.reset();
    promoted.reset();
    EXPECT_EQ(kept->awaitStrongCount(1, 1), 1);
    weak->reset();
    EXPECT_EQ(kept->awaitWeakHolds(0), 0) << "the last weak reference here gives the hold back";
    EXPECT_EQ(kept->awaitDestroys(1, 0), 0) << "the service still holds its object";
    expectBackTo(before);
}

TEST_F(WeakReferenceTest, RefusedOnceTheOwnerDroppedTheObject) {
    std::unique_ptr<Weak> weak = weakAlone(2);
    ASSERT_NE(weak, nullptr);

    EXPECT_EQ(kept->drop(2), 1);
    EXPECT_EQ(kept->awaitDestroys(2, 1), 1) << "a weak hold keeps the object alive";
    EXPECT_EQ(weak->promote().get(), nullptr);
    EXPECT_EQ(weak->promote().get(), nullptr) << "a refused promotion changes nothing";
    EXPECT_EQ(kept->awaitDestroys(2, 1), 1) << "destroyed once";
    EXPECT_EQ(kept->awaitWeakHolds(0), 0) << "the hold on a gone object outlived its refusal";

    weak->reset();
    EXPECT_EQ(kept->awaitWeakHolds(0), 0);
    expectBackTo(before);
}

TEST_F(WeakReferenceTest, RefusedPromptlyOnceTheOwnerWasKilled) {
    std::unique_ptr<Weak> weak = weakAlone(3);
    ASSERT_NE(weak, nullptr);

    service.process->kill9();
    // Whether or not this process has noticed the death yet. Held by value: a thread
    // that hangs is left behind, and so is the weak reference.
    AIBinder_Weak* raw = weak->get();
    auto promoted = std::make_shared<std::atomic<AIBinder*>>(nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool done = runOnThreads(
                1, [raw, promoted](int) { promoted->store(AIBinder_Weak_promote(raw)); },
                Clock::now() + std::chrono::seconds(5));
        if (!done) {
            (void)weak.release();
            FAIL() << "a promotion hangs after the owner was killed";
        }
        EXPECT_EQ(promoted->load(), nullptr);
        AIBinder_decStrong(promoted->exchange(nullptr));
    }
    weak->reset();
    expectBackTo(before);
}

// Promotions from many threads, asked of the owner while it drops its last reference:
// each gives a live object or fails, and once one has failed, all do. Each round starts
// with the owner's reference as the object's only strong one.
TEST_F(WeakReferenceTest, RacesWithTheOwnerDroppingItsLastReference) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 10;
    constexpr int kPromotions = 20;  // per thread and round
    const int32_t serviceBinders = ask(*service.transport, kCount, kLiveLocalBinders);
    int promotedRounds = 0;  // rounds in which some promotion succeeded
    for (int32_t id = 10; id < 10 + kRounds; ++id) {
        SCOPED_TRACE(testing::Message() << "object " << id);
        std::unique_ptr<Weak> weak = weakAlone(id);
        ASSERT_NE(weak, nullptr);

        struct Shared {
            EventCount ready;
            EventCount go;
            std::atomic<int> promoted{0};
            std::atomic<int> wrong{0};    // promotions that reached no live object
            std::atomic<int> revived{0};  // promotions that succeeded after one was refused
        };
        auto shared = std::make_shared<Shared>();
        AIBinder_Weak* raw = weak->get();
        ThreadGroup threads;
        threads.start(kThreads, [shared, raw, id](int) {
            shared->ready.raise();
            if (!shared->go.waitFor(1, Clock::now() + kDeadline)) return;
            bool refused = false;
            for (int i = 0; i < kPromotions; ++i) {
                ndk::SpAIBinder object(AIBinder_Weak_promote(raw));
                if (object.get() == nullptr) {
                    refused = true;
                    continue;
                }
                shared->promoted.fetch_add(1);
                if (refused) shared->revived.fetch_add(1);
                if (keptIdOf(object.get()) != id) shared->wrong.fetch_add(1);
            }
        });
        ASSERT_TRUE(shared->ready.waitFor(kThreads, Clock::now() + kDeadline));
        shared->go.raise();
        EXPECT_EQ(kept->drop(id), 1);
        ASSERT_TRUE(threads.joinBy(Clock::now() + kDeadline)) << "promotions hang";

        EXPECT_EQ(shared->wrong.load(), 0) << "a promotion gave a binder to no live object";
        EXPECT_EQ(shared->revived.load(), 0) << "a promotion succeeded after one was refused";
        promotedRounds += shared->promoted.load() > 0;
        EXPECT_EQ(kept->awaitDestroys(id, 1), 1) << "destroyed once, once nobody held it";
        EXPECT_TRUE(runOnThreads(
                kThreads, [raw](int) { EXPECT_EQ(AIBinder_Weak_promote(raw), nullptr); },
                Clock::now() + kDeadline));
        weak->reset();
        EXPECT_EQ(kept->awaitWeakHolds(0), 0);
    }
    // Which way each round goes is the race's; that both ways occur is not asserted.
    RecordProperty("RoundsWithPromotions", promotedRounds);
    EXPECT_EQ(ask(*service.transport, kCount, kLiveLocalBinders), serviceBinders);
    expectBackTo(before);
}

// A session through which nothing but a weak reference is held stays open while the
// reference may still be promoted, and ends once the owner has said its object is gone.
TEST_F(WeakReferenceTest, AWeakReferenceAloneKeepsItsSessionOnlyWhileItCanBePromoted) {
    std::unique_ptr<Weak> weak = weakAlone(6);
    ASSERT_NE(weak, nullptr);
    // All that is left of this process's holds through the echo object's session.
    kept.reset();
    ndk::SpAIBinder promoted = weak->promote();
    ASSERT_NE(promoted.get(), nullptr) << "the session ended with the last strong reference";
    EXPECT_EQ(keptIdOf(promoted.get()), 6);
    promoted.reset();

    // Dropped and destroyed, as asked through the service's own session.
    EXPECT_EQ(ask(*service.transport, kDropKept, 6), 1);
    const std::string servicePid = std::to_string(service.process->pid());
    const int servicesOpen = openDescriptors(servicePid);
    ASSERT_GT(servicesOpen, 0);
    EXPECT_EQ(weak->promote().get(), nullptr);
    // The service's end of the first session goes: its control socket and at least one
    // data socket.
    EXPECT_TRUE(descriptorsDropTo(servicePid, servicesOpen - 2, Clock::now() + kDeadline))
            << openDescriptors(servicePid) << " descriptors open in the service, "
            << servicesOpen << " before";
    EXPECT_EQ(weak->promote().get(), nullptr);
    weak->reset();
    kept = std::make_unique<KeptObjects>();
    EXPECT_EQ(kept->awaitWeakHolds(0), 0);
    expectBackTo(before);
}

// Waits until `binder` has `n` strong references; false when it has others at
// `deadline`. A strong count tells nobody when it changes, so it is looked at again and
// again, yielding in between.
bool strongCountFallsTo(AIBinder* binder, int32_t n, Clock::time_point deadline) {
    for (;;) {
        if (AIBinder_debugGetRefCount(binder) == n) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

// The owner's event thread answers a promotion: this process, which never starts its
// thread pool, owns the object, and the service holding it weakly promotes it all the
// same, inside a call from here.
TEST_F(WeakReferenceTest, TheOwnerAnswersWithoutAThreadPool) {
    // CTest runs each test in a process of its own; a run of the whole binary may have
    // started the pool in an earlier test.
    if (ABinderProcess_isThreadPoolStarted()) GTEST_SKIP() << "this process has a pool";
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    ndk::SpAIBinder binder = callback->asBinder();
    ASSERT_EQ(ask(*service.transport, kHoldWeakly, 1, callback), 0);
    ASSERT_TRUE(strongCountFallsTo(binder.get(), 1, Clock::now() + kDeadline))
            << "the service's strong reference did not come back";

    EXPECT_EQ(ask(*service.transport, kPromoteWeak, 1), 0);
    std::vector<Report> reports = callback->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id()) << "not served inside the call";

    ASSERT_TRUE(strongCountFallsTo(binder.get(), 1, Clock::now() + kDeadline))
            << "the promoted reference did not come back";
    binder.reset();
    EXPECT_EQ(ask(*service.transport, kPromoteWeak, 1), -1) << "promoted a destroyed binder";
    EXPECT_EQ(callback->reports().size(), 1u);
    EXPECT_FALSE(ABinderProcess_isThreadPoolStarted());
}

// The owner's weak hold on behalf of a process outlived that process.
TEST_F(WeakReferenceTest, TheHoldGoesWithItsHolder) {
    // The client holds one callback through kHold and one through the echo object.
    constexpr int kClientCallbacks = 2;
    auto client = startHoldingClient(place, 1, 1, {kWeakKeptFlag + std::to_string(5)});
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(kept->awaitWeakHolds(1), 1);
    EXPECT_EQ(kept->awaitStrongCount(5, 1), 1) << "the client's weak hold is no strong one";

    client->kill9();
    // A session's references are given back before its deaths are told.
    EXPECT_EQ(ask(*service.transport, kAwaitDeaths, kClientCallbacks), kClientCallbacks);
    EXPECT_EQ(kept->awaitWeakHolds(0), 0);
    EXPECT_EQ(kept->awaitStrongCount(5, 1), 1);
    EXPECT_EQ(kept->awaitDestroys(5, 0), 0);
}

}  // namespace
}  // namespace pelk_it
