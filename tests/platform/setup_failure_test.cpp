// Setup steps that fail say which step failed and why: publishing a name and looking one
// up report a status and a one-line reason through ABinderHost_getLastSetupFailure, and
// a step that succeeds clears it.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "runtime_test_support.h"
#include "support/temp_dir.h"

namespace binder_host_test {
namespace {

struct LastFailure {
    binder_status_t status;
    std::string reason;
};

LastFailure lastFailure() {
    const char* reason = nullptr;
    binder_status_t status = ABinderHost_getLastSetupFailure(&reason);
    return {status, reason ? reason : "(null)"};
}

struct Case {
    const char* name;
    // Prepares `dir` (a fresh private directory) and gives the service directory to use.
    std::function<std::string(const std::string& dir)> prepare;
    // The step under test, in that service directory; its exception when it publishes.
    std::function<binder_exception_t()> step;
    binder_exception_t exception;
    binder_status_t status;
    // The reason, with {dir} standing for the service directory.
    std::string reason;
};

std::string inDir(const std::string& dir) { return dir; }

binder_exception_t publish(const std::string& name) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    return AServiceManager_addService(binder.get(), name.c_str());
}

binder_exception_t lookUp(AIBinder* found) {
    OwnedBinder owned(found);
    return owned ? EX_NONE : EX_ILLEGAL_STATE;
}

std::string replaced(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

TEST(SetupFailure, EachStepSaysWhatFailedAndWhy) {
    const std::string longName(120, 'n');
    int heldLock = -1;
    const Case cases[] = {
            {"a name that cannot be used", inDir, [] { return publish(""); }, EX_ILLEGAL_ARGUMENT,
             STATUS_BAD_VALUE, "not a valid service name"},
            {"a service directory open to other users",
             [](const std::string& dir) {
                 chmod(dir.c_str(), 0777);
                 return dir;
             },
             [] { return publish("open"); }, EX_ILLEGAL_STATE, STATUS_PERMISSION_DENIED,
             "the service directory {dir} (ABinderHost_setServiceDir) is open to other users (mode 0777)"},
            {"a service directory that is a file",
             [](const std::string& dir) {
                 const std::string file = dir + "/file";
                 close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
                 return file;
             },
             [] { return publish("file"); }, EX_ILLEGAL_STATE, STATUS_INVALID_OPERATION, "the service directory {dir} (ABinderHost_setServiceDir) is not a directory"},
            {"a name whose socket path does not fit a socket address", inDir,
             [&] { return publish(longName); }, EX_ILLEGAL_ARGUMENT, STATUS_BAD_VALUE,
             "socket path {dir}/" + longName + " is longer than the 107 bytes a Unix socket address holds"},
            {"a name another live process publishes",
             [&](const std::string& dir) {
                 // Held as a live publisher holds it: an open file description's lock.
                 heldLock = open((dir + "/taken.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                 struct flock whole{};
                 whole.l_type = F_WRLCK;
                 whole.l_whence = SEEK_SET;
                 fcntl(heldLock, F_OFD_SETLK, &whole);
                 return dir;
             },
             [] { return publish("taken"); }, EX_ILLEGAL_STATE, STATUS_ALREADY_EXISTS,
             "fcntl({dir}/taken.lock, F_OFD_SETLK): another live process publishes taken"},
            {"looking up a name nobody publishes", inDir,
             [] { return lookUp(AServiceManager_checkService("nobody")); }, EX_ILLEGAL_STATE,
             STATUS_NAME_NOT_FOUND, "nobody is not published: no live process holds {dir}/nobody.lock"},
            {"waiting for a name that does not appear", inDir,
             [] { return lookUp(ABinderHost_waitForService("nobody", 0)); }, EX_ILLEGAL_STATE,
             STATUS_TIMED_OUT,
             "nobody not published within 0 ms (nobody is not published: no live process holds {dir}/nobody.lock)"},
            {"a step that succeeds clears the last failure", inDir, [] { return publish("fine"); },
             EX_NONE, STATUS_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pelk_support::TempDir temp("setup-failure");
        ASSERT_FALSE(temp.path().empty()) << temp.error();
        const std::string dir = c.prepare(temp.path());
        ASSERT_EQ(STATUS_OK, ABinderHost_setServiceDir(dir.c_str()));
        // A failure before the step must not be what the step reports.
        (void)publish("");
        EXPECT_EQ(c.exception, c.step());
        LastFailure last = lastFailure();
        EXPECT_EQ(c.status, last.status) << ABinderHost_statusName(last.status);
        EXPECT_EQ(replaced(c.reason, dir), last.reason);
        if (heldLock >= 0) close(std::exchange(heldLock, -1));
    }
}

}  // namespace
}  // namespace binder_host_test
