// The runtime's debug counters: every live object of each kind is counted while it
// lives, and the counts come back once it is gone.
#include <gtest/gtest.h>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Two snapshots are compared: one taken before anything is made, one while exactly one binder,
// weak reference, parcel and status exist, so each of those counts must differ by one.
TEST(DebugCounters, CountEachKindOfLiveObjectAndComeBack) {
    LiveCounts before;
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedWeak weak(AIBinder_Weak_new(binder.get()));
    OwnedParcel parcel = newParcel();
    OwnedStatus status(AStatus_newOk());
    LiveCounts during;
    EXPECT_EQ(before.localBinders + 1, during.localBinders);
    EXPECT_EQ(before.weakRefs + 1, during.weakRefs);
    EXPECT_EQ(before.parcels + 1, during.parcels);
    EXPECT_EQ(before.statuses + 1, during.statuses);
    EXPECT_EQ(before.proxies, during.proxies) << "nothing here is remote";

    // The owners would otherwise let go only at the end of the scope, after the last comparison.
    binder.reset();
    weak.reset();
    parcel.reset();
    status.reset();
    EXPECT_EQ(before, LiveCounts());
}

TEST(DebugCounters, ATransactionCarryingBindersAndStatusesLeavesNothingBehind) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    probe.answer = [](AIBinder* self, transaction_code_t, const AParcel* in, AParcel* out) {
        AIBinder* sent = nullptr;
        if (binder_status_t st = AParcel_readStrongBinder(in, &sent); st != STATUS_OK) return st;
        // The read hands over a strong reference. Owning it here gives it back when the callback
        // returns, or the count checked at the end would stay above 1.
        OwnedBinder owned(sent);
        OwnedStatus status(AStatus_fromServiceSpecificErrorWithMessage(3, "three"));
        AParcel_writeStatusHeader(out, status.get());
        return AParcel_writeStrongBinder(out, self);
    };
    // Taken once the binder exists, so the binder is counted on both sides and only what the
    // transaction makes can show.
    LiveCounts before;

    AParcel* in = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder.get(), &in));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(in, binder.get()));
    AParcel* out = nullptr;
    ASSERT_EQ(STATUS_OK, AIBinder_transact(binder.get(), FIRST_CALL_TRANSACTION, &in, &out, 0));
    OwnedParcel reply(out);
    AStatus* status = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(reply.get(), &status));
    OwnedStatus ownedStatus(status);
    AIBinder* returned = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(reply.get(), &returned));
    OwnedBinder ownedReturned(returned);
    // Within one process the binder comes back as the same pointer, not as a proxy.
    EXPECT_EQ(binder.get(), returned);
    EXPECT_EQ(3, AStatus_getServiceSpecificError(status));

    // Everything the reply gave out must go before the comparison; `status` and `returned` are not
    // used after this.
    ownedStatus.reset();
    ownedReturned.reset();
    reply.reset();
    EXPECT_EQ(before, LiveCounts());
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get())) << "a reference travelled and stayed";
}

}  // namespace
}  // namespace binder_host_test
