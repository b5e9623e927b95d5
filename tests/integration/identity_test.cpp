// Who calls whom across processes, a service that refuses a caller by uid, and dump and
// shell commands that reach the service's hooks with this process's descriptors.
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_world.h"

namespace pelk_it {
namespace {

using IdentityTest = ServiceTest;
using DumpAndShellTest = ServiceTest;

// Each case has the service report one value about itself or its caller. Outside a call it must
// name its own pid, not that of the last caller.
TEST_F(IdentityTest, CallerIsWhatTheKernelSaysInsideACallAndTheProcessItselfOutside) {
    const struct {
        const char* name;
        Identity what;
        int32_t expected;
    } cases[] = {
            {"calling pid inside the call", kCallingPid, int32_t(getpid())},
            {"calling uid inside the call", kCallingUid, int32_t(getuid())},
            {"calling pid outside any call", kPidOutsideCall, int32_t(service.process->pid())},
            {"handling a transaction outside any call", kHandlingOutsideCall, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(*service.transport, kIdentity, c.what), c.expected);
    }
    // And the other way: the service calling this process's callback.
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    // The report has to be there when the call returns, so the next line checks the count without
    // waiting.
    ASSERT_EQ(ask(*service.transport, kReport, 5, callback), -5);
    ASSERT_EQ(callback->reports().size(), 1u);
    EXPECT_EQ(callback->reports()[0].callingPid, service.process->pid());
    // This thread serves no call now.
    EXPECT_EQ(AIBinder_getCallingPid(), getpid());
    EXPECT_FALSE(AIBinder_isHandlingTransaction());
}

TEST(RefusalTest, ServiceRefusesTheUidItIsToldToRefuse) {
    const struct {
        const char* name;
        uid_t refused;
        int32_t expectedCode;
    } cases[] = {
            {"this process's uid", getuid(), EX_SECURITY},
            {"another uid", getuid() + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new place and service for each case, because the uid to refuse is fixed when the
        // service starts.
        TestPlace place;
        // With uid 1000, the first case refuses 1000 and the call fails with EX_SECURITY; the
        // second refuses 1001 and the call goes through, so the uid is really compared.
        ServiceProcess service = startService(place, {kRefuseUidFlag + std::to_string(c.refused)});
        ASSERT_NE(service.transport, nullptr);
        Outcome outcome = call(*service.transport, kSize, 0, nullptr, Bytes(3));
        EXPECT_EQ(outcome.code, c.expectedCode);
        // A refused call brings no answer, so `ret` is checked only on success.
        if (c.expectedCode == 0) {
            EXPECT_EQ(outcome.ret, 3);
        }
    }
}

TEST_F(DumpAndShellTest, DumpWritesToTheCallersDescriptor) {
    Pipe pipe;
    // The space inside the second argument shows that arguments are neither split nor joined on
    // the way.
    const char* args[] = {"-a", "two words"};

    EXPECT_EQ(AIBinder_dump(service.binder.get(), pipe.write.get(), args, 2), STATUS_OK);

    // This process's write end must go first, or the read could never reach the end. After that,
    // only a descriptor still open in the service can delay it.
    pipe.write.reset();
    std::optional<std::string> text = readToEnd(pipe.read.get(), Clock::now() + kDeadline);
    ASSERT_TRUE(text.has_value()) << "the service kept the descriptor open";
    // "served 0" holds only while no call precedes the dump; adding one to this test changes the
    // text.
    EXPECT_EQ(*text, "test service pid " + std::to_string(service.process->pid()) +
                             ", served 0, args [-a] [two words]\n");
}

TEST_F(DumpAndShellTest, ShellCommandGetsAllThreeDescriptorsAndItsStatusComesBack) {
    const struct {
        const char* name;
        std::vector<const char*> argv;
        std::string input;
        binder_status_t status;
        std::string out;
        std::string err;
    } cases[] = {
            {"arguments", {"echo", "hello", "there"}, "", STATUS_OK, "hello there\n", ""},
            {"standard input",
             {"cat"},
             "line one\nline two\n",
             STATUS_OK,
             "line one\nline two\n",
             ""},
            {"refused",
             {"frobnicate"},
             "",
             STATUS_INVALID_OPERATION,
             "",
             "unknown command 'frobnicate'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe in, out, err;
        // Written before anything reads the pipe, so the input must stay small enough for the
        // pipe's buffer.
        ASSERT_TRUE(writeAll(in.write.get(), c.input));
        // Without this, `cat` would wait for more input and the command would not end.
        in.write.reset();

        EXPECT_EQ(ABinderHost_shellCommand(service.binder.get(), in.read.get(), out.write.get(),
                                           err.write.get(), const_cast<const char**>(c.argv.data()),
                                           uint32_t(c.argv.size())),
                  c.status);

        out.write.reset();
        err.write.reset();
        auto deadline = Clock::now() + kDeadline;
        // readToEnd gives an optional, and an empty one differs even from "", so a timeout fails
        // the cases that expect no output too.
        EXPECT_EQ(readToEnd(out.read.get(), deadline), c.out);
        EXPECT_EQ(readToEnd(err.read.get(), deadline), c.err);
    }
}

}  // namespace
}  // namespace pelk_it
