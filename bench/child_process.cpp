/*
 * Starts further copies of the running binary and makes sure they end. spawnSelf finds its own
 * executable, spawns it with the chosen descriptors and wraps the pid in an object whose
 * destructor stops and reaps the child. For the case that the parent dies without running
 * destructors, the child calls tieToParent early on.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace bench {
namespace {

constexpr int kExitWaitMs = 2000;

std::string selfPath() {
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept free for the zero.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = 0;
    return path;
}

// True once the child has exited (and is reaped) within `timeoutMs`. Without a pidfd
// (a kernel or a tool such as valgrind without pidfd_open) it polls waitpid instead.
bool waitExit(pid_t pid, int pidfd, int timeoutMs) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        do {
            n = poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        // A readable pidfd means the child has ended, so this waitpid reaps it without blocking.
        return n > 0 && waitpid(pid, nullptr, 0) == pid;
    }
    constexpr int kPollMs = 10;
    for (int waited = 0; waited <= timeoutMs; waited += kPollMs) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        usleep(kPollMs * 1000);
    }
    return false;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawnSelf(
        const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& inherit) {
    const std::string path = selfPath();
    if (path.empty()) return nullptr;
    // The pointers borrow from `path` and `args`, which both outlive the posix_spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : inherit) posix_spawn_file_actions_adddup2(&actions, from, to);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno.
    int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "pelk_bench: posix_spawn(%s): %s\n", path.c_str(), strerror(error));
        return nullptr;
    }
    // A failed call gives -1, hence an empty Fd, and waitExit falls back to polling.
    Fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(pidfd)));
}

ChildProcess::~ChildProcess() {
    kill(pid_, SIGTERM);
    if (!waitExit(pid_, pidfd_.get(), kExitWaitMs)) {
        fprintf(stderr, "pelk_bench: pid %d did not end on SIGTERM; killing it\n", int(pid_));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void tieToParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent pid reveals that.
    if (getppid() != parent) _exit(1);
}

}  // namespace bench
