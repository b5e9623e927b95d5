// Weak binder references: promotion while the binder lives, null once it is gone,
// never for one made from null; clones; and that a weak reference keeps no object alive.
#include <gtest/gtest.h>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Strong references are dropped and regained around AIBinder_Weak_promote, while the probe's
// destroy count, the strong count and LiveCounts show what stays alive. A successful promotion
// returns a strong reference of its own, which the caller must release. The weak reference is a
// separate counted object: it neither keeps the binder alive nor goes away with it, so it must be
// deleted itself.
TEST(WeakBinder, FromNullNeverPromotes) {
    LiveCounts before;
    OwnedWeak weak(AIBinder_Weak_new(nullptr));
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak.get()));
    OwnedWeak clone(AIBinder_Weak_clone(weak.get()));
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(clone.get()));

    // A null pointer is a different case from a weak reference made from null: there is no object
    // at all, and the calls must still accept it.
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(nullptr));
    EXPECT_EQ(nullptr, AIBinder_Weak_clone(nullptr));
    AIBinder_Weak_delete(nullptr);
    weak.reset();
    clone.reset();
    EXPECT_EQ(before, LiveCounts());
}

TEST(WeakBinder, PromotesToANewStrongReferenceWhileTheBinderLives) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedWeak weak(AIBinder_Weak_new(binder.get()));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get())) << "a weak reference is not a strong one";

    OwnedBinder promoted(AIBinder_Weak_promote(weak.get()));
    EXPECT_EQ(binder.get(), promoted.get());
    EXPECT_EQ(2, AIBinder_debugGetRefCount(binder.get()));

    // The count goes from 2 to 1, so the binder has to survive until the promoted reference goes
    // too.
    binder.reset();
    EXPECT_EQ(0, probe.destroys.load()) << "the promoted reference keeps the binder";
    promoted.reset();
    EXPECT_EQ(1, probe.destroys.load());
}

TEST(WeakBinder, PromotesToNullOnceTheBinderIsGone) {
    LiveCounts before;
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedWeak weak(AIBinder_Weak_new(binder.get()));

    binder.reset();
    EXPECT_EQ(1, probe.destroys.load()) << "a weak reference must not keep the object alive";
    // Only the binders are compared here; the weak reference is still alive, so the full counts
    // cannot match until it is reset.
    EXPECT_EQ(before.localBinders, ABinderHost_debugLiveLocalBinders());
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak.get()));
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(weak.get())) << "a failed promotion must not revive it";
    EXPECT_EQ(1, probe.destroys.load());

    weak.reset();
    EXPECT_EQ(before, LiveCounts());
}

TEST(WeakBinder, CloneRefersToTheSameBinderAndOutlivesTheOriginal) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedWeak original(AIBinder_Weak_new(binder.get()));
    OwnedWeak clone(AIBinder_Weak_clone(original.get()));
    ASSERT_NE(nullptr, clone);
    EXPECT_NE(original.get(), clone.get());

    // Deleted before the promotion, so the clone cannot be leaning on the original.
    original.reset();
    OwnedBinder promoted(AIBinder_Weak_promote(clone.get()));
    EXPECT_EQ(binder.get(), promoted.get());

    // Either strong reference alone would keep the binder alive, so both go before the clone is
    // expected to give null.
    promoted.reset();
    binder.reset();
    EXPECT_EQ(nullptr, AIBinder_Weak_promote(clone.get()));
}

TEST(WeakBinder, EachReferenceIsCounted) {
    LiveCounts before;
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedWeak weak(AIBinder_Weak_new(binder.get()));
    OwnedWeak clone(AIBinder_Weak_clone(weak.get()));
    OwnedWeak fromNull(AIBinder_Weak_new(nullptr));
    // The one made from null is counted like the others, which makes three.
    EXPECT_EQ(before.weakRefs + 3, ABinderHost_debugLiveWeakRefs());

    binder.reset();
    EXPECT_EQ(before.weakRefs + 3, ABinderHost_debugLiveWeakRefs())
            << "weak references outlive their binder";
    weak.reset();
    clone.reset();
    fromNull.reset();
    EXPECT_EQ(before, LiveCounts());
}

}  // namespace
}  // namespace binder_host_test
