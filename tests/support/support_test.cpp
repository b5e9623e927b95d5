// The shared helpers for processes and descriptors: what a started process gets, and
// that every process is ended by its pid and reaped, whatever it does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/descriptors.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pelk_support {
namespace {

constexpr auto kDeadline = std::chrono::seconds(30);

// /bin/sh running `script`, its standard output on a pipe to the test.
struct Shell {
    explicit Shell(const std::string& script, std::vector<std::string> env = {}) {
        Pipe out = Pipe::open();
        EXPECT_TRUE(out.read.valid());
        std::string error;
        Spawn spawn({"/bin/sh", "-c", script});
        spawn.env = std::move(env);
        spawn.descriptors = {{out.write.get(), STDOUT_FILENO}};
        spawn.files = {{STDIN_FILENO, "/dev/null", O_RDONLY}};
        process = Process::start(spawn, &error);
        EXPECT_TRUE(process) << error;
        output = std::move(out.read);
    }
    std::string outputToEnd() {
        return readToEnd(output.get(), Clock::now() + kDeadline).value_or("(timed out)");
    }

    std::optional<Process> process;
    Fd output;
};

TEST(Process, GetsItsDescriptorsAndEnvironmentAndReportsItsExit) {
    setenv("PELK_SUPPORT_TEST_KEPT", "inherited", 1);
    setenv("PELK_SUPPORT_TEST_REPLACED", "inherited", 1);
    Shell shell("echo \"$PELK_SUPPORT_TEST_KEPT $PELK_SUPPORT_TEST_REPLACED\"; read x; exit 7",
                {"PELK_SUPPORT_TEST_REPLACED=given"});
    ASSERT_TRUE(shell.process);
    EXPECT_EQ(shell.outputToEnd(), "inherited given\n");
    const std::optional<int> status = shell.process->waitForExit(Clock::now() + kDeadline);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    // `read` met the end of /dev/null, so the script went on to its exit code.
    EXPECT_EQ(WEXITSTATUS(*status), 7);
    EXPECT_FALSE(shell.process->running());
    EXPECT_FALSE(shell.process->waitForExit(Clock::now()));
}

TEST(Process, StopEndsByTermWithinTheGraceElseByKill) {
    const struct {
        const char* what;
        const char* script;
        int signal;
    } cases[] = {
            {"ends on SIGTERM", "echo ready; exec sleep 1000", SIGTERM},
            // An ignored signal stays ignored across exec.
            {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 1000", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell(c.script);
        ASSERT_TRUE(shell.process);
        char line[6] = {};
        ASSERT_TRUE(readExact(shell.output.get(), line, 6));
        const std::optional<int> status = shell.process->stop(std::chrono::milliseconds(300));
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);
        EXPECT_FALSE(shell.process->stop());
    }
}

TEST(Process, TheOwnerGoingEndsTheProcess) {
    pid_t pid = -1;
    Fd output;
    {
        Shell shell("echo ready; exec sleep 1000");
        ASSERT_TRUE(shell.process);
        pid = shell.process->pid();
        output = std::move(shell.output);
        char line[6];
        ASSERT_TRUE(readExact(output.get(), line, 6));
    }
    // Reaped: the pid is no child of this process any more.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // And it is gone: it held the pipe's only write end, which is closed now.
    EXPECT_EQ(readToEnd(output.get(), Clock::now() + kDeadline), "");
}

TEST(Process, SaysWhyItCouldNotStart) {
    std::string error;
    EXPECT_FALSE(Process::start(Spawn({"/nonexistent/program"}), &error));
    EXPECT_EQ(error, "posix_spawn(/nonexistent/program): No such file or directory");
}

TEST(TempDir, IsPrivateAndGoesWithWhatItHolds) {
    std::string path;
    {
        TempDir dir("pelk-support-test");
        ASSERT_EQ(dir.error(), "");
        path = dir.path();
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::filesystem::create_directories(path + "/a/b");
        Fd file(open((path + "/a/b/c").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        EXPECT_TRUE(writeAll(file.get(), "x"));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Descriptors, ReadExactAndReadToEndSeeTheEndOfTheStream) {
    Pipe pipe = Pipe::open();
    ASSERT_TRUE(pipe.read.valid());
    ASSERT_TRUE(writeAll(pipe.write.get(), "abcdef"));
    char first[4];
    ASSERT_TRUE(readExact(pipe.read.get(), first, 4));
    EXPECT_EQ(std::string(first, 4), "abcd");
    // Nothing more is coming yet: the wait ends at its deadline.
    EXPECT_EQ(readToEnd(pipe.read.get(), Clock::now() + std::chrono::milliseconds(20)),
              std::nullopt);
    pipe.write.reset();
    char rest[4];
    EXPECT_FALSE(readExact(pipe.read.get(), rest, 4));
}

}  // namespace
}  // namespace pelk_support
