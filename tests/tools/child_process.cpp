#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace transportctl_test {
namespace {

void closeFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    for (const std::string& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);

    pid_t pid = -1;
    const int failure =
            posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (failure != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        ADD_FAILURE() << "posix_spawn(" << argv[0] << "): " << std::strerror(failure);
        return std::nullopt;
    }
    return ChildProcess(pid, outPipe[0], errPipe[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      outFd_(other.outFd_),
      errFd_(other.errFd_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
    other.pid_ = -1;
    other.outFd_ = other.errFd_ = -1;
}

ChildProcess::~ChildProcess() {
    kill();
    closeFd(&outFd_);
    closeFd(&errFd_);
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool ChildProcess::pump(Clock::time_point deadline) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, int(left.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    int* fdOf[2] = {&outFd_, &errFd_};
    std::string* textOf[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(*fdOf[i], buffer, sizeof buffer);
        if (got > 0) {
            textOf[i]->append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            closeFd(fdOf[i]);
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    for (;;) {
        const size_t newline = out_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_.substr(0, newline);
            out_.erase(0, newline + 1);
            return line;
        }
        if (outFd_ < 0 || !pump(deadline)) return std::nullopt;
    }
}

std::optional<int> ChildProcess::finish(Clock::time_point deadline) {
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (!pump(deadline)) {
            kill();
            return std::nullopt;
        }
    }
    // Both pipes are at their end, so the child is exiting; its pidfd becomes readable
    // when it has, and the deadline still bounds the wait.
    const int pidFd = int(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd >= 0) {
        pollfd exited{pidFd, POLLIN, 0};
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = left.count() > 0 ? poll(&exited, 1, int(left.count())) : 0;
        close(pidFd);
        if (ready <= 0) {
            kill();
            return std::nullopt;
        }
    }
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reaped < 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  Clock::time_point deadline) {
    std::optional<ChildProcess> child = ChildProcess::start(argv, env);
    if (!child) return {};
    std::optional<int> code = child->finish(deadline);
    return {code, child->out(), child->err()};
}

}  // namespace transportctl_test
