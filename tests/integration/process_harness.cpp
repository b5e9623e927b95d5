#include "process_harness.h"

#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_protocol.h"

extern char** environ;

namespace pelk_it {
namespace {

// Milliseconds left until `deadline` for poll, at least 0.
int msUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<int64_t>(0, left.count()));
}

// Waits until `fd` is readable (or has ended); false when `deadline` passes first.
bool readable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, msUntil(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

Pipe::Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << strerror(errno);
        return;
    }
    read.reset(fds[0]);
    write.reset(fds[1]);
}

std::optional<std::string> readToEnd(int fd, Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!readable(fd, deadline)) return std::nullopt;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        text.append(buffer, size_t(n));
    }
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// --- TestPlace ---

TestPlace::TestPlace() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelk-it-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp(" << pattern << "): " << strerror(errno);
        return;
    }
    root_ = name.data();
    serviceDir_ = root_ + "/binder";
    if (mkdir(serviceDir_.c_str(), 0700) != 0) {
        ADD_FAILURE() << "mkdir(" << serviceDir_ << "): " << strerror(errno);
    }
    EXPECT_EQ(ABinderHost_setServiceDir(serviceDir_.c_str()), STATUS_OK);
}

TestPlace::~TestPlace() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TestPlace::newLogPath(const std::string& stem) {
    return root_ + "/" + stem + "-" + std::to_string(++logs_) + ".stderr";
}

// --- ChildProcess ---

std::unique_ptr<ChildProcess> ChildProcess::start(
        TestPlace& place, const std::string& path, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string name = std::filesystem::path(path).filename();
    const std::string stderrPath = place.newLogPath(name);
    Pipe in;
    Pipe out;
    if (!in.read.valid() || !out.read.valid()) return nullptr;

    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    auto overridden = [&](const char* entry) {
        auto named = [entry](const std::string& n) {
            return strncmp(entry, n.c_str(), n.size()) == 0 && entry[n.size()] == '=';
        };
        if (named("PELK_BINDER_DIR") || named(kParentPidVariable)) return true;
        return std::any_of(env.begin(), env.end(), [&](auto& kv) { return named(kv.first); });
    };
    for (char** e = environ; *e; ++e) {
        if (!overridden(*e)) envStrings.emplace_back(*e);
    }
    envStrings.push_back("PELK_BINDER_DIR=" + place.serviceDir());
    envStrings.push_back(std::string(kParentPidVariable) + "=" + std::to_string(getpid()));
    for (auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (auto& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn(" << path << "): " << strerror(spawned);
        return nullptr;
    }
    Fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess(
            pid, std::move(pidfd), std::move(in.write), std::move(out.read), stderrPath, name));
    if (!child->pidfd_.valid()) {
        ADD_FAILURE() << "pidfd_open(" << pid << "): " << strerror(errno);
        return nullptr;  // the destructor kills and reaps it
    }
    return child;
}

ChildProcess::ChildProcess(pid_t pid, Fd pidfd, Fd in, Fd out, std::string stderrPath,
                           std::string name)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderrPath_(std::move(stderrPath)),
      name_(std::move(name)) {}

ChildProcess::~ChildProcess() {
    kill9();
    const std::string text = stderrText();
    // A sanitizer that finds a fault in a child says so there and may let it run on.
    for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                               "ERROR: LeakSanitizer", "runtime error:"}) {
        if (text.find(report) != std::string::npos) {
            ADD_FAILURE() << name_ << " (pid " << pid_ << ") reported \"" << report << "\"";
        }
    }
    if (::testing::Test::HasFailure() && !text.empty()) {
        std::cerr << "--- standard error of " << name_ << " (pid " << pid_ << ") ---\n"
                  << text << "---\n";
    }
}

void ChildProcess::kill9() {
    if (reaped_) return;
    // The pid stays ours until it is reaped, so this reaches no other process.
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

std::optional<int> ChildProcess::waitForExit(Clock::time_point deadline) {
    if (reaped_) return std::nullopt;
    if (!readable(pidfd_.get(), deadline)) return std::nullopt;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    for (;;) {
        if (auto end = stdoutCarry_.find('\n'); end != std::string::npos) {
            std::string line = stdoutCarry_.substr(0, end);
            stdoutCarry_.erase(0, end + 1);
            return line;
        }
        if (!readable(stdout_.get(), deadline)) return std::nullopt;
        char buffer[256];
        ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        stdoutCarry_.append(buffer, size_t(n));
    }
}

std::string ChildProcess::stderrText() const {
    std::ifstream file(stderrPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace pelk_it
