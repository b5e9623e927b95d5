// A client talks only to its own user's publishers in its own user's directory, unless
// the shared setting says otherwise; a directory it refuses is named in one line, with
// the setting that chose it.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "stderr_capture.h"
#include "test_world.h"

namespace pelk_it {
namespace {

constexpr uid_t kOtherUid = 65534;  // nobody
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The service directory and the shared setting of this process, put back at the end.
class ScopedServiceDir {
  public:
    ScopedServiceDir() : old_(ABinderHost_getServiceDir()) {}
    ~ScopedServiceDir() {
        ABinderHost_setServiceDirShared(false);
        EXPECT_EQ(ABinderHost_setServiceDir(old_.c_str()), STATUS_OK);
    }
    void use(const std::string& dir, bool shared) {
        ASSERT_EQ(ABinderHost_setServiceDir(dir.c_str()), STATUS_OK);
        ABinderHost_setServiceDirShared(shared);
    }

  private:
    const std::string old_;
};

// True when `uid` is a user of this process's user namespace, so that it can act as one.
bool uidMapped(uid_t uid) {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside, outside, count;
    while (map >> inside >> outside >> count) {
        if (uid >= inside && uid - inside < count) return true;
    }
    return false;
}

// True when a lookup of the test service gives a binder that answers a ping.
bool lookupAnswers() {
    ndk::SpAIBinder binder(AServiceManager_checkService(kServiceName));
    return binder.get() != nullptr && AIBinder_ping(binder.get()) == STATUS_OK;
}

// Regression: a client used a directory that another user had made first and talked to
// that user's publisher there, sending it its data.
TEST(ServiceDirTest, DirectoryThatIsNotPlainlyThisUsersIsRefusedAndNamed) {
    TestPlace place;
    ScopedServiceDir restore;
    const std::string base = place.serviceDir();
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
        const char* said;
    } cases[] = {
            {"a plain file", [](const std::string& p) { return fclose(fopen(p.c_str(), "w")) == 0; },
             "is not a directory"},
            {"a symbolic link to this user's directory",
             [base](const std::string& p) { return symlink(base.c_str(), p.c_str()) == 0; },
             "is a symbolic link"},
            {"a directory open to others",
             [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0; },
             "is open to other users (mode 0777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = base + "/" + std::to_string(&c - cases);
        ASSERT_TRUE(c.make(dir));
        restore.use(dir, false);
        StderrCapture capture;
        const std::string expected = "the service directory " + dir + " (ABinderHost_setServiceDir) " + c.said;

        EXPECT_EQ(AServiceManager_checkService(kServiceName), nullptr);
        EXPECT_EQ(ABinderHost_waitForService(kServiceName, 30000), nullptr);
        EXPECT_EQ(ABinderHost_listServices(nullptr, nullptr), STATUS_BAD_VALUE);

        const char* problem = ABinderHost_checkSettings();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(std::string(problem), expected);
        EXPECT_TRUE(capture.waitFor("binder: " + expected + "; no names are looked up there\n",
                                    Clock::now() + kDeadline))
                << capture.text();
    }
    restore.use(base, false);
    EXPECT_EQ(ABinderHost_checkSettings(), nullptr);
}

// A test that acts as two users: this one (root) and kOtherUid, whose test service
// serves in a directory of its own.
class ForeignUserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
        if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
        if (!uidMapped(kOtherUid)) GTEST_SKIP() << "uid " << kOtherUid << " does not exist in this user namespace";
        char pattern[] = "/tmp/pelk-foreign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
        foreign_ = root_ + "/foreign";
        ASSERT_EQ(mkdir(foreign_.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign_.c_str(), kOtherUid, kOtherUid), 0);
        const std::string uid = std::to_string(kOtherUid);
        service_ = ChildProcess::start(place_, kSetpriv,
                                       {"--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                                        "/usr/bin/env", "PELK_BINDER_DIR=" + foreign_,
                                        testServicePath()});
        ASSERT_NE(service_, nullptr);
        // Seen with the shared setting, which lets this process talk to that user.
        dir_.use(foreign_, true);
        ndk::SpAIBinder binder(ABinderHost_waitForService(kServiceName, 30000));
        ASSERT_NE(binder.get(), nullptr) << service_->stderrText();
    }
    void TearDown() override {
        service_.reset();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    TestPlace place_;
    ScopedServiceDir dir_;
    std::string root_;
    std::string foreign_;
    std::unique_ptr<ChildProcess> service_;
};

TEST_F(ForeignUserTest, AnotherUsersDirectoryIsUsedOnlyWhenShared) {
    StderrCapture capture;
    dir_.use(foreign_, false);
    EXPECT_FALSE(lookupAnswers());
    EXPECT_TRUE(capture.waitFor("binder: the service directory " + foreign_ +
                                        " (ABinderHost_setServiceDir) belongs to uid 65534, not "
                                        "to this user (uid 0); no names are looked up there\n",
                                Clock::now() + kDeadline))
            << capture.text();

    dir_.use(foreign_, true);
    EXPECT_TRUE(lookupAnswers());
}

// Regression: a client talked to a publisher of another user that it found in its own
// directory.
TEST_F(ForeignUserTest, PublisherOfAnotherUserIsTalkedToOnlyWhenShared) {
    // The other user's socket and lock, reached from a directory of this user's.
    const std::string mine = root_ + "/mine";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    const std::string file = "/vendor.pelk.hardware.transport.ITransport%2Fdefault";
    ASSERT_EQ(link((foreign_ + file).c_str(), (mine + file).c_str()), 0);
    ASSERT_EQ(link((foreign_ + file + ".lock").c_str(), (mine + file + ".lock").c_str()), 0);
    StderrCapture capture;
    dir_.use(mine, false);

    EXPECT_FALSE(lookupAnswers());
    EXPECT_TRUE(capture.waitFor(std::string("binder: not talking to the publisher of ") + kServiceName +
                                        ": it runs as uid 65534, not as this user (uid 0); "
                                        "PELK_BINDER_DIR_SHARED=1 accepts other users\n",
                                Clock::now() + kDeadline))
            << capture.text();

    dir_.use(mine, true);
    EXPECT_TRUE(lookupAnswers());
}

}  // namespace
}  // namespace pelk_it
