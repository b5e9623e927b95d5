/*
 * Starts children with posix_spawn and sees them through to their end. Process::start builds the
 * argument and environment arrays, the descriptor actions and a pidfd, and the object then holds
 * the pid until it is reaped. Once waitForExit or stop has reaped the child, pid_ is -1, and later
 * calls return nothing and send no signal. The free functions read /proc or, in a child, tie its
 * life to its parent's.
 */
#include "processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace pelk_support {
namespace {

// The pointers lead into `strings`, which must outlive them and stay unchanged; the closing null
// ends the array, as argv and envp require.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment with `added` in it, each replacing an entry of its name.
std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        // Whole names are compared, so adding A=1 replaces A=0 but leaves AB=0.
        for (const std::string& add : added) replaced = replaced || nameOf(add) == nameOf(entry);
        if (!replaced) entries.emplace_back(entry);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

}  // namespace

std::optional<Process> Process::start(const Spawn& spawn, std::string* error) {
    if (spawn.argv.empty()) {
        *error = "no program to start";
        return std::nullopt;
    }
    std::vector<std::string> args = spawn.argv;
    std::vector<std::string> env = environmentWith(spawn.env);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs the actions in the order they are added, so an open under the same number
    // comes after the dup2 and wins. A dup2 copy does not inherit close-on-exec, which is how it
    // reaches the program.
    for (const auto& [ours, theirs] : spawn.descriptors) {
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    }
    for (const Spawn::File& file : spawn.files) {
        posix_spawn_file_actions_addopen(&actions, file.number, file.path.c_str(), file.flags,
                                         0600);
    }
    pid_t pid = -1;
    const int failed =
            posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (failed != 0) {
        *error = "posix_spawn(" + spawn.argv[0] + "): " + std::strerror(failed);
        return std::nullopt;
    }
    // Without a pidfd (an old kernel, or valgrind) the waits poll waitpid instead.
    return Process(pid, Fd(int(syscall(SYS_pidfd_open, pid, 0))));
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), grace_(other.grace_) {}

Process& Process::operator=(Process&& other) noexcept {
    // The held child is ended before pid_ is overwritten, or nothing could reap it any more;
    // without the self check, assigning to itself would kill the child.
    if (this != &other) {
        (void)stop(grace_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        grace_ = other.grace_;
    }
    return *this;
}

Process::~Process() { (void)stop(grace_); }

std::optional<int> Process::reap() {
    int status = 0;
    pid_t reaped;
    // No deadline here: the callers have already seen the pidfd readable or sent SIGKILL.
    do {
        reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    pid_ = -1;
    pidfd_.reset();
    if (reaped < 0) return std::nullopt;
    return status;
}

std::optional<int> Process::waitForExit(Clock::time_point deadline) {
    if (!running()) return std::nullopt;
    if (pidfd_.valid()) {
        if (!waitReadable(pidfd_.get(), deadline)) return std::nullopt;
        return reap();
    }
    constexpr auto kPoll = std::chrono::milliseconds(5);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // This path runs only without a pidfd, so there is none to close as reap() does.
            pid_ = -1;
            return status;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
}

std::optional<int> Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return std::nullopt;
    // The pid stays this process's child until it is reaped, so the signals reach no
    // other process.
    if (grace.count() > 0) {
        kill(pid_, SIGTERM);
        if (auto status = waitForExit(Clock::now() + grace)) return status;
    }
    kill(pid_, SIGKILL);
    return reap();
}

std::string selfPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, size_t(n));
}

void dieWithParent(pid_t parent, int code) {
    // The signal is requested before the parent is checked: a parent that goes later raises it,
    // and one that went earlier shows in getppid. The other order would leave a gap between the
    // two.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(code);
}

int openDescriptors(const std::string& pid) {
    DIR* d = opendir(("/proc/" + pid + "/fd").c_str());
    if (d == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(d)) count += entry->d_name[0] != '.';
    closedir(d);
    return count - 1;  // the directory's own
}

bool descriptorsDropTo(const std::string& pid, int most, Clock::time_point deadline) {
    for (;;) {
        if (openDescriptors(pid) <= most) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

}  // namespace pelk_support
