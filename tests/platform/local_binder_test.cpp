// Local binders: creation and user data, strong references and destruction, class
// association, stability, and what every query answers for a null binder.
#include <gtest/gtest.h>

#include <binder/binder_stability.h>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// What the create and destroy callbacks of the recording class saw. The callbacks are
// plain functions, so the record is the test program's; tests run one at a time.
struct CreationRecord {
    int creates = 0;
    void* createArgs = nullptr;
    int result = 0;  // its address is what the create callback returns
    int destroys = 0;
    void* destroyedWith = nullptr;
};
// Shared by every binder of the recording class, so a test must clear it before counting.
CreationRecord gRecord;

// The class is defined on the first call and kept in a static, so later calls give the same
// pointer and a test can compare it with a binder's class. The lambdas capture nothing, which lets
// them convert to plain function pointers.
const AIBinder_Class* recordingClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
            "pelk.test.IRecording",
            [](void* args) -> void* {
                ++gRecord.creates;
                gRecord.createArgs = args;
                // An address different from `args`, so that a test can tell the user data from the
                // argument it was made from.
                return &gRecord.result;
            },
            [](void* userData) {
                ++gRecord.destroys;
                gRecord.destroyedWith = userData;
            },
            probeTransact);
    return clazz;
}

TEST(LocalBinderNew, RunsTheCreateCallbackAndKeepsItsResultAsUserData) {
    // Starts the counts from zero even when the test is repeated in one process.
    gRecord = {};
    int args = 0;
    AIBinder* binder = AIBinder_new(recordingClass(), &args);
    ASSERT_NE(nullptr, binder);

    EXPECT_EQ(1, gRecord.creates);
    // Only the address of `args` matters; its value is never read.
    EXPECT_EQ(&args, gRecord.createArgs);
    EXPECT_EQ(&gRecord.result, AIBinder_getUserData(binder));
    EXPECT_EQ(recordingClass(), AIBinder_getClass(binder));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    EXPECT_FALSE(AIBinder_isRemote(binder));
    EXPECT_TRUE(AIBinder_isAlive(binder));
    EXPECT_STREQ("pelk.test.IRecording", ABinderHost_getDescriptor(binder));

    AIBinder_decStrong(binder);
    EXPECT_EQ(1, gRecord.destroys);
    EXPECT_EQ(&gRecord.result, gRecord.destroyedWith) << "destroy is given the user data";
}

TEST(LocalBinderNew, MakesNothingWithoutAClass) {
    LiveCounts before;
    int args = 0;
    EXPECT_EQ(nullptr, AIBinder_new(nullptr, &args));
    EXPECT_EQ(before, LiveCounts());
}

// Follows the count from 1 at creation to 3 after two increments, back to 1 with no destroy, then
// through the last release, where destroy runs once.
TEST(LocalBinderReferences, DestroyRunsOnceWhenTheLastStrongReferenceGoes) {
    LiveCounts before;
    Probe probe;
    // Takes the reference out of its owner, so the test must give it up by hand; an owner still
    // holding it would release it a second time.
    AIBinder* binder = newProbeBinder(probe).release();
    AIBinder_incStrong(binder);
    AIBinder_incStrong(binder);
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder));

    AIBinder_decStrong(binder);
    AIBinder_decStrong(binder);
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder));
    EXPECT_EQ(0, probe.destroys.load()) << "destroyed while a strong reference remains";
    // The live count is checked as well as the callback: the binder must still be counted while
    // one reference remains.
    EXPECT_EQ(before.localBinders + 1, ABinderHost_debugLiveLocalBinders());

    AIBinder_decStrong(binder);
    EXPECT_EQ(1, probe.destroys.load());
    EXPECT_EQ(before, LiveCounts());
}

TEST(LocalBinderReferences, NullIsIgnored) {
    LiveCounts before;
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
    // A null binder gives -1, which no count of references can be mistaken for.
    EXPECT_EQ(-1, AIBinder_debugGetRefCount(nullptr));
    EXPECT_EQ(before, LiveCounts());
}

TEST(LocalBinderQueries, NullBinderAnswersFalseAndNull) {
    EXPECT_FALSE(AIBinder_isRemote(nullptr));
    EXPECT_FALSE(AIBinder_isAlive(nullptr));
    EXPECT_EQ(nullptr, AIBinder_getClass(nullptr));
    EXPECT_EQ(nullptr, AIBinder_getUserData(nullptr));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, probeClass()));
    EXPECT_EQ(nullptr, ABinderHost_getDescriptor(nullptr));
    EXPECT_EQ(ABINDER_HOST_STABILITY_UNDECLARED, ABinderHost_getStability(nullptr));
    // Only failure is required here, not a particular error code.
    EXPECT_NE(STATUS_OK, AIBinder_ping(nullptr));
    // Returns nothing to check; the test passes this line by coming back from it.
    AIBinder_markVintfStability(nullptr);
}

TEST(LocalBinderClass, AssociatesOnlyWithExactlyItsOwnClass) {
    // Same descriptor, separate definition: the assertion below makes sure the two are different
    // pointers, since otherwise the refusal further down would prove nothing.
    AIBinder_Class* twin = defineProbeClass(kProbeDescriptor);
    ASSERT_NE(probeClass(), twin);
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);

    // Associating again with the class the binder was created with is accepted.
    EXPECT_TRUE(AIBinder_associateClass(binder.get(), probeClass()));
    EXPECT_FALSE(AIBinder_associateClass(binder.get(), twin))
            << "another class with the same descriptor";
    EXPECT_FALSE(AIBinder_associateClass(binder.get(), nullptr));
    EXPECT_EQ(probeClass(), AIBinder_getClass(binder.get())) << "a refused association changes nothing";
    EXPECT_EQ(&probe, AIBinder_getUserData(binder.get()));
}

TEST(LocalBinderStability, VintfMarkIsPerBinderAndVisibleToTheHost) {
    Probe probe;
    OwnedBinder marked = newProbeBinder(probe);
    // Shares both class and user data with `marked`, so a mark kept in either of those instead of
    // in the binder would show up on this one too.
    OwnedBinder unmarked = newProbeBinder(probe);
    EXPECT_EQ(ABINDER_HOST_STABILITY_UNDECLARED, ABinderHost_getStability(marked.get()));

    AIBinder_markVintfStability(marked.get());
    EXPECT_EQ(ABINDER_HOST_STABILITY_VINTF, ABinderHost_getStability(marked.get()));
    EXPECT_EQ(ABINDER_HOST_STABILITY_UNDECLARED, ABinderHost_getStability(unmarked.get()));
}

TEST(LocalBinderPing, AnswersWithoutTheTransactionCallback) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    // Taken after the binder is made, so the comparison at the end shows only what the ping itself
    // left behind, such as a parcel.
    LiveCounts before;

    EXPECT_EQ(STATUS_OK, AIBinder_ping(binder.get()));
    EXPECT_EQ(0, probe.transactions.load());
    EXPECT_EQ(before, LiveCounts());
}

}  // namespace
}  // namespace binder_host_test
