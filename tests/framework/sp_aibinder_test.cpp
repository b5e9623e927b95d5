// ndk::SpAIBinder: which reference counts it changes, in which order, and the check
// that stops the process when a holder is changed while it drops its reference.
#include <binder/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fatal_report.h"
#include "platform_call_log.h"
#include "test_binders.h"

using ndk::SpAIBinder;
using Calls = std::vector<PlatformCall>;

namespace {

class SpAIBinderTest : public testing::Test {
  protected:
    // A binder with one strong reference for the caller; its destruction is counted.
    AIBinder* newCountedBinder() { return newBinderRunningOnDestroy(&countDestruction); }

    int destroyed = 0;
    // Binders keep a pointer to this member, not a copy, so it has to outlive them; holders local
    // to a test body are gone before the fixture is destroyed.
    std::function<void()> countDestruction = [this] { ++destroyed; };
};

TEST_F(SpAIBinderTest, CopyOfEmptyHolderPassesNullToIncStrongAndDropsNothing) {
    PlatformCallLog log;
    {
        SpAIBinder empty;
        SpAIBinder copy(empty);
        EXPECT_EQ(copy.get(), nullptr);
    }
    // One call for two holders: the copy constructor passes null on, while neither destructor
    // calls AIBinder_decStrong for a null pointer.
    EXPECT_EQ(log.calls(), (Calls{{"AIBinder_incStrong", nullptr}}));
}

TEST_F(SpAIBinderTest, SelfAssignmentMakesNoPlatformCall) {
    SpAIBinder holder(newCountedBinder());
    AIBinder* binder = holder.get();
    {
        PlatformCallLog log;
        SpAIBinder& alias = holder;
        holder = alias;
        // Without a check for the same binder or holder, an incStrong and a decStrong would be
        // logged here, even though the count would end at 1 again.
        EXPECT_EQ(log.calls(), Calls{});
    }
    EXPECT_EQ(holder.get(), binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
}

TEST_F(SpAIBinderTest, DestructionDropsExactlyTheHeldReference) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "holder with a binder" : "empty holder");
        AIBinder* binder = full ? newCountedBinder() : nullptr;
        // The optional lets the test end the holder's life while the log is running, rather than
        // at the end of the scope.
        std::optional<SpAIBinder> holder(std::in_place, binder);
        PlatformCallLog log;
        holder.reset();
        const Calls expected = full ? Calls{{"AIBinder_decStrong", binder}} : Calls{};
        EXPECT_EQ(log.calls(), expected);
        // The counter carries over between rounds, so the empty round has to come first: 0 after
        // it, 1 after the full one.
        EXPECT_EQ(destroyed, full ? 1 : 0);
    }
}

TEST_F(SpAIBinderTest, CopiesTakeOneReferenceEachAndGiveItUp) {
    SpAIBinder original(newCountedBinder());
    AIBinder* binder = original.get();
    SpAIBinder other(newPlainBinder());
    AIBinder* otherBinder = other.get();
    {
        PlatformCallLog log;
        SpAIBinder copy(original);
        EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
        // The new reference is taken before the old one is dropped.
        other = original;
        EXPECT_EQ(log.calls(), (Calls{{"AIBinder_incStrong", binder},
                                      {"AIBinder_incStrong", binder},
                                      {"AIBinder_decStrong", otherBinder}}));
        // original, copy and other hold one each. Closing the block takes copy's away, leaving 2,
        // and the empty assignment below takes other's, leaving 1.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);
    }
    other = SpAIBinder();
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(SpAIBinderTest, MovingCopiesBecauseThereAreNoMoveOperations) {
    SpAIBinder source(newCountedBinder());
    AIBinder* binder = source.get();
    // std::move only casts; the result binds to the copy constructor, so source keeps its pointer
    // and its reference. With the assignment below, three holders share the binder.
    SpAIBinder constructed(std::move(source));
    SpAIBinder assigned;
    assigned = std::move(source);
    EXPECT_EQ(source.get(), binder);
    EXPECT_EQ(constructed.get(), binder);
    EXPECT_EQ(assigned.get(), binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);
}

TEST_F(SpAIBinderTest, ResetDropsTheOldReferenceBeforeStoringTheNewOneAndAdoptsIt) {
    SpAIBinder holder;
    AIBinder* heldWhileDropping = nullptr;
    // Runs inside the second reset, when the last reference to oldBinder goes, and so sees which
    // pointer holder still has. It goes out of scope before holder, but by then holder has
    // newBinder, which runs nothing on destruction.
    std::function<void()> recordHolder = [&] { heldWhileDropping = holder.get(); };
    AIBinder* oldBinder = newBinderRunningOnDestroy(&recordHolder);
    holder.reset(oldBinder);
    AIBinder* newBinder = newPlainBinder();

    PlatformCallLog log;
    holder.reset(newBinder);

    EXPECT_EQ(log.calls(), (Calls{{"AIBinder_decStrong", oldBinder}}));
    EXPECT_EQ(heldWhileDropping, oldBinder);
    EXPECT_EQ(holder.get(), newBinder);
    EXPECT_EQ(AIBinder_debugGetRefCount(newBinder), 1);
}

// A holder changed while it drops its reference (here by the binder's destroy
// callback, standing in for another thread) must stop the process, whichever
// operation was dropping.
TEST(SpAIBinderDeathTest, ChangeDuringDropIsReportedAsRace) {
    struct Case {
        const char* operation;
        void (*drop)(std::unique_ptr<SpAIBinder>& holder);
    };
    // The first and last entries differ by one operator: -> reaches SpAIBinder::reset, whereas the
    // dot is unique_ptr::reset, which destroys the SpAIBinder.
    const Case cases[] = {
            {"reset", [](std::unique_ptr<SpAIBinder>& holder) { holder->reset(); }},
            {"copy assignment",
             [](std::unique_ptr<SpAIBinder>& holder) { *holder = SpAIBinder(); }},
            {"destruction", [](std::unique_ptr<SpAIBinder>& holder) { holder.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The statement runs in a child process, so an abort ends only that case and the loop goes
        // on. There, dropping the only reference runs changeHolder, which puts intruder into the
        // holder in the middle of the drop.
        EXPECT_EXIT(
                {
                    auto holder = std::make_unique<SpAIBinder>();
                    SpAIBinder* target = holder.get();
                    AIBinder* intruder = newPlainBinder();
                    std::function<void()> changeHolder = [&] { *target->outPtr() = intruder; };
                    holder->reset(newBinderRunningOnDestroy(&changeHolder));
                    c.drop(holder);
                },
                testing::KilledBySignal(SIGABRT),
                fatalReport("binder_auto_utils.h", "Race detected."));
    }
}

}  // namespace
