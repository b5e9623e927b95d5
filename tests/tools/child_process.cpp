/*
 * Runs a child with its output and error on two pipes and gathers both into strings until a
 * deadline. Reading goes through pump(), which readLine() and finish() call in a loop, so both
 * streams are drained together and a child cannot stall on a full error pipe while a test waits
 * for output. A closed descriptor marks a stream that has ended. finish() waits for the exit only
 * after both have.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace transportctl_test {

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) {
    pelk_support::Pipe out = pelk_support::Pipe::open();
    pelk_support::Pipe err = pelk_support::Pipe::open();
    if (!out.read.valid() || !err.read.valid()) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return std::nullopt;
    }
    pelk_support::Spawn spawn(argv);
    spawn.env = env;
    spawn.descriptors = {{out.write.get(), STDOUT_FILENO}, {err.write.get(), STDERR_FILENO}};
    spawn.files = {{STDIN_FILENO, "/dev/null", O_RDONLY}};
    std::string error;
    std::optional<pelk_support::Process> process = pelk_support::Process::start(spawn, &error);
    if (!process) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    // Only the read ends move on. A pipe reports its end once no write end is open anywhere, so
    // this process must not keep one.
    return ChildProcess(std::move(*process), std::move(out.read), std::move(err.read));
}

bool ChildProcess::pump(Clock::time_point deadline) {
    pollfd fds[2] = {{outFd_.get(), POLLIN, 0}, {errFd_.get(), POLLIN, 0}};
    const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is cut to whole milliseconds, so 0.9 ms counts as passed. Without this check a
    // negative value would make poll wait without limit.
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, int(left.count()));
    // A signal is not a timeout: the caller loops and the time left is worked out again.
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    pelk_support::Fd* fdOf[2] = {&outFd_, &errFd_};
    std::string* textOf[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // Tests for any event, not just POLLIN, because a hangup can arrive alone and the read
        // below must then find the end.
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(fdOf[i]->get(), buffer, sizeof buffer);
        if (got > 0) {
            textOf[i]->append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            // End of stream or a real error closes this side. An interrupted read leaves it open
            // for the next round.
            fdOf[i]->reset();
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    for (;;) {
        const size_t newline = out_.find('\n');
        // Lines already buffered are returned first, even after the deadline or the end of the
        // stream.
        if (newline != std::string::npos) {
            std::string line = out_.substr(0, newline);
            out_.erase(0, newline + 1);
            return line;
        }
        // Text after the last newline is not returned as a line; it stays in out_ for out() to
        // show.
        if (!outFd_.valid() || !pump(deadline)) return std::nullopt;
    }
}

std::optional<int> ChildProcess::finish(Clock::time_point deadline) {
    while (outFd_.valid() || errFd_.valid()) {
        if (!pump(deadline)) {
            (void)process_.stop();
            return std::nullopt;
        }
    }
    // Both pipes are at their end, so the child is exiting; the deadline still bounds
    // the wait for it.
    const std::optional<int> status = process_.waitForExit(deadline);
    if (!status) {
        (void)process_.stop();
        return std::nullopt;
    }
    // Death by a signal has no exit code, so it looks the same to the caller as a timeout.
    if (!WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  Clock::time_point deadline) {
    std::optional<ChildProcess> child = ChildProcess::start(argv, env);
    if (!child) return {};
    std::optional<int> code = child->finish(deadline);
    // After a timeout the code is empty, but the output read so far is still handed over.
    return {code, child->out(), child->err()};
}

}  // namespace transportctl_test
