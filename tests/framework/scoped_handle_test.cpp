// The scoped holders delete their handle on reset, move assignment and destruction,
// always, also when they hold null.
#include <binder/binder_auto_utils.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform_call_log.h"

using Calls = std::vector<PlatformCall>;

namespace {

// How to make a handle of each holder's kind, what deletes it, and how many live.
struct StatusKind {
    using Holder = ndk::ScopedStatus;
    static AStatus* make() { return AStatus_newOk(); }
    static constexpr const char* kDelete = "AStatus_delete";
    static int64_t live() { return ABinderHost_debugLiveStatuses(); }
};
struct ParcelKind {
    using Holder = ndk::ScopedParcel;
    static AParcel* make() { return AParcel_create(); }
    static constexpr const char* kDelete = "AParcel_delete";
    static int64_t live() { return ABinderHost_debugLiveParcels(); }
};
struct WeakBinderKind {
    using Holder = ndk::WeakBinderHolder;
    // No binder stands behind this weak handle, yet it counts as live: the move assignment test
    // expects the count to be one higher while a holder keeps it.
    static AIBinder_Weak* make() { return AIBinder_Weak_new(nullptr); }
    static constexpr const char* kDelete = "AIBinder_Weak_delete";
    static int64_t live() { return ABinderHost_debugLiveWeakRefs(); }
};

// Each test runs once per kind, reaching the handle functions through TypeParam and the holder
// type and expected log entry through TestFixture.
template <typename Kind>
class ScopedHandleTest : public testing::Test {
  protected:
    using Holder = typename Kind::Holder;
    static PlatformCall deleted(const void* handle) { return {Kind::kDelete, handle}; }

    // Taken when the fixture is constructed, before the test body makes its handles, so a leak
    // shows as a difference and handles already alive elsewhere do not matter.
    const int64_t liveBefore = Kind::live();
};

using Kinds = testing::Types<StatusKind, ParcelKind, WeakBinderKind>;
TYPED_TEST_SUITE(ScopedHandleTest, Kinds);

TYPED_TEST(ScopedHandleTest, DestroyingAnEmptyHolderDeletesNull) {
    PlatformCallLog log;
    { typename TestFixture::Holder empty; }
    // The block has closed by now, so the holder's destructor has run and its null delete is in
    // the log.
    EXPECT_EQ(log.calls(), Calls{TestFixture::deleted(nullptr)});
}

TYPED_TEST(ScopedHandleTest, ResetDeletesTheHeldHandleThenAdoptsTheNewOne) {
    auto first = TypeParam::make();
    auto second = TypeParam::make();
    typename TestFixture::Holder holder(first);
    {
        PlatformCallLog log;
        holder.reset(second);
        EXPECT_EQ(log.calls(), Calls{TestFixture::deleted(first)});
        EXPECT_EQ(holder.get(), second);
        holder.reset();
        holder.reset();
        // The log is cumulative: the entry for first is still there, the first empty reset deletes
        // second, and the next one finds null and still calls the delete function.
        EXPECT_EQ(log.calls(), (Calls{TestFixture::deleted(first), TestFixture::deleted(second),
                                      TestFixture::deleted(nullptr)}));
    }
    EXPECT_EQ(TypeParam::live(), this->liveBefore);
}

TYPED_TEST(ScopedHandleTest, MoveConstructionTransfersTheHandleWithoutDeleting) {
    auto handle = TypeParam::make();
    typename TestFixture::Holder source(handle);
    // Started after source and so destroyed before it: the null delete from source's own
    // destructor is not recorded.
    PlatformCallLog log;
    {
        typename TestFixture::Holder target(std::move(source));
        EXPECT_EQ(source.get(), nullptr);
        EXPECT_EQ(target.get(), handle);
        EXPECT_EQ(log.calls(), Calls{});
    }
    EXPECT_EQ(log.calls(), Calls{TestFixture::deleted(handle)});
    EXPECT_EQ(TypeParam::live(), this->liveBefore);
}

TYPED_TEST(ScopedHandleTest, MoveAssignmentDeletesTheHeldHandleAndEmptiesTheSource) {
    auto held = TypeParam::make();
    auto moved = TypeParam::make();
    typename TestFixture::Holder target(held);
    typename TestFixture::Holder source(moved);
    PlatformCallLog log;
    target = std::move(source);
    EXPECT_EQ(log.calls(), Calls{TestFixture::deleted(held)});
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(target.get(), moved);
    // One above the start because target still owns moved; held is gone and source is null.
    EXPECT_EQ(TypeParam::live(), this->liveBefore + 1);
}

}  // namespace
