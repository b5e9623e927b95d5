// Publishing a name while other lookups look at it: a lookup only asks whether the name's
// lock is held and never takes it, so the publisher always gets it.
#include <binder/binder_ibinder.h>
#include <binder/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "test_world.h"

namespace pelk_it {
namespace {

constexpr int kNames = 1000;

std::string raceName(int i) { return "publish.race." + std::to_string(i); }

const AIBinder_Class* plainClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            "publish.race", [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
                return binder_status_t(STATUS_OK);
            });
    return clazz;
}

// Guards against a lookup taking a name's lock for a moment to see whether it is free,
// which made a publisher starting at that moment fail as if the name were alive.
TEST(PublishRaceTest, LookupsOfANameNeverMakeItsPublishingFail) {
    TestPlace place;
    // Lock files left behind by publishers that died, as a restarted service finds them.
    for (int i = 0; i < kNames; ++i) {
        const std::string lock = place.serviceDir() + "/" + raceName(i) + ".lock";
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << lock;
        close(fd);
    }
    std::atomic<int> publishing{0};
    ThreadGroup lookups;
    lookups.start(2, [&publishing](int) {
        for (int i; (i = publishing.load()) < kNames;) {
            (void)ndk::SpAIBinder(AServiceManager_checkService(raceName(i).c_str()));
        }
    });
    ndk::SpAIBinder binder(AIBinder_new(plainClass(), nullptr));
    for (int i = 0; i < kNames; ++i) {
        EXPECT_EQ(AServiceManager_addService(binder.get(), raceName(i).c_str()), EX_NONE)
                << raceName(i);
        publishing.store(i + 1);
    }
    ASSERT_TRUE(lookups.joinBy(Clock::now() + kDeadline));
}

}  // namespace
}  // namespace pelk_it
