// ndk::SharedRefBase: one control block made by the first ref(), objects made only
// through create(), and the checks that stop the process on misuse.
#include <binder/binder_interface_utils.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/resource.h>

#include "fatal_report.h"

// The out-of-memory test needs malloc to fail instead of the sanitizer stopping first.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

class Counted : public ndk::SharedRefBase {
  public:
    explicit Counted(int* destructions) : destructions_(destructions) {}
    ~Counted() override { ++*destructions_; }

  private:
    int* const destructions_;
};

TEST(SharedRefBaseTest, CreateReturnsTheOnlyOwnerAndTheObjectGoesWithIt) {
    int destructions = 0;
    std::shared_ptr<Counted> object = ndk::SharedRefBase::create<Counted>(&destructions);
    EXPECT_EQ(object.use_count(), 1);
    object.reset();
    EXPECT_EQ(destructions, 1);
}

TEST(SharedRefBaseTest, RefGivesNewOwnersOnTheSameControlBlock) {
    int destructions = 0;
    std::shared_ptr<Counted> object = ndk::SharedRefBase::create<Counted>(&destructions);
    std::shared_ptr<ndk::SharedRefBase> first = object->ref();
    EXPECT_EQ(object.use_count(), 2);
    std::shared_ptr<ndk::SharedRefBase> second = first->ref();
    EXPECT_EQ(object.use_count(), 3);
    EXPECT_EQ(first.get(), object.get());
    EXPECT_FALSE(object.owner_before(second) || second.owner_before(object));

    object.reset();
    first.reset();
    EXPECT_EQ(destructions, 0);
    second.reset();
    EXPECT_EQ(destructions, 1);
}

// Only create() may allocate, so that no object on the heap starts without an owner;
// anyone may delete (and so meet the double-owner check).
template <typename T>
concept NewAvailable = requires { new T(nullptr); };
template <typename T>
concept DeleteAvailable = requires(T* object) { delete object; };
static_assert(!NewAvailable<Counted>);
static_assert(DeleteAvailable<Counted>);

class Unowned : public ndk::SharedRefBase {};

// 2^60 bytes where size_t has 64 bits, more than any machine gives; 2^28 where it has 32.
struct Huge : ndk::SharedRefBase {
    Huge() {}
    unsigned char bytes[(SIZE_MAX >> 4) + 1];
};

// A 32-bit process on a 64-bit kernel can map any object size it can name, so there the
// death test's child first narrows its own address space below a Huge.
void leaveNoRoomForAHuge() {
    if (SIZE_MAX > UINT32_MAX) return;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = sizeof(Huge) / 2;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

TEST(SharedRefBaseDeathTest, DestroyingAnObjectThatWasNeverOwnedStops) {
    EXPECT_EXIT({ Unowned onStack; }, testing::KilledBySignal(SIGABRT),
                fatalReport("binder_interface_utils.h",
                            "SharedRefBase: no ref created during lifetime"));
}

TEST(SharedRefBaseDeathTest, DeletingAnObjectThatStillHasAnOwnerStops) {
    EXPECT_EXIT(
            {
                std::shared_ptr<Unowned> object = ndk::SharedRefBase::create<Unowned>();
                delete object.get();
            },
            testing::KilledBySignal(SIGABRT),
            fatalReport("binder_interface_utils.h",
                        "SharedRefBase: destructed but still able to lock weak_ptr. Is this "
                        "object double-owned?"));
}

TEST(SharedRefBaseDeathTest, CreateWithoutMemoryStops) {
    EXPECT_EXIT(
            {
                leaveNoRoomForAHuge();
                (void)ndk::SharedRefBase::create<Huge>();
            },
            testing::KilledBySignal(SIGABRT),
            fatalReport("binder_interface_utils.h", "SharedRefBase: out of memory making an object"));
}

}  // namespace
