/*
 * Gives a test its directory and runs child processes whose input and output are pipes and whose
 * standard error goes to a log in that directory. Setup errors are reported as test failures, not
 * thrown, so callers still have to check what they get back. A ChildProcess reads its log once
 * more when it is destroyed, so the TestPlace it was started with must outlive it.
 */
#include "process_harness.h"

#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_protocol.h"

namespace pelk_it {

// The constructor finishes even after a failure, so users check read.valid() themselves, as
// ChildProcess::start does.
Pipe::Pipe() : pelk_support::Pipe(pelk_support::Pipe::open()) {
    if (!read.valid()) ADD_FAILURE() << "pipe2: " << strerror(errno);
}

// --- TestPlace ---

TestPlace::TestPlace() {
    if (root_.path().empty()) {
        ADD_FAILURE() << root_.error();
        return;
    }
    serviceDir_ = root_.path() + "/binder";
    if (mkdir(serviceDir_.c_str(), 0700) != 0) {
        ADD_FAILURE() << "mkdir(" << serviceDir_ << "): " << strerror(errno);
    }
    EXPECT_EQ(ABinderHost_setServiceDir(serviceDir_.c_str()), STATUS_OK);
}

TestPlace::~TestPlace() = default;

// Only makes up the name; the file appears when a process is started. The counter keeps two
// processes of one program apart: stem "svc" gives "svc-1.stderr", then "svc-2.stderr".
std::string TestPlace::newLogPath(const std::string& stem) {
    return root_.path() + "/" + stem + "-" + std::to_string(++logs_) + ".stderr";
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

    pelk_support::Spawn spawn({path});
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = {"PELK_BINDER_DIR=" + place.serviceDir(),
                 std::string(kParentPidVariable) + "=" + std::to_string(getpid())};
    for (const auto& [key, value] : env) spawn.env.push_back(key + "=" + value);
    // The child's ends stay in the local pipes and close on return. If this process kept out.write
    // open, readLine would not see the end of output after the child is gone.
    spawn.descriptors = {{in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}};
    // A file, unlike a pipe, cannot fill up and block the child, and it can still be read after
    // the child has ended.
    spawn.files = {{STDERR_FILENO, stderrPath, O_WRONLY | O_CREAT | O_TRUNC}};
    std::string error;
    std::optional<pelk_support::Process> process = pelk_support::Process::start(spawn, &error);
    if (!process) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(
            std::move(*process), std::move(in.write), std::move(out.read), stderrPath, name));
}

// pid_ is read from process_, not from the moved-from parameter, so process_ must stay declared
// before pid_.
ChildProcess::ChildProcess(pelk_support::Process process, Fd in, Fd out, std::string stderrPath,
                           std::string name)
    : process_(std::move(process)),
      pid_(process_.pid()),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderrPath_(std::move(stderrPath)),
      name_(std::move(name)) {}

ChildProcess::~ChildProcess() {
    // Ended first, so that the text read next is complete.
    kill9();
    const std::string text = stderrText();
    // A sanitizer that finds a fault in a child says so there and may let it run on.
    for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                               "ERROR: LeakSanitizer", "runtime error:"}) {
        if (text.find(report) != std::string::npos) {
            ADD_FAILURE() << name_ << " (pid " << pid_ << ") reported \"" << report << "\"";
        }
    }
    // Also true for a sanitizer failure added just above, so that report is printed in full.
    if (::testing::Test::HasFailure() && !text.empty()) {
        std::cerr << "--- standard error of " << name_ << " (pid " << pid_ << ") ---\n"
                  << text << "---\n";
    }
}

void ChildProcess::kill9() { (void)process_.stop(); }

std::optional<int> ChildProcess::waitForExit(Clock::time_point deadline) {
    return process_.waitForExit(deadline);
}

std::optional<std::string> ChildProcess::readLine(Clock::time_point deadline) {
    for (;;) {
        // Buffered lines are served before the deadline is looked at. With "ab\ncd" in the carry,
        // the call returns "ab" and leaves "cd" for the next one.
        if (auto end = stdoutCarry_.find('\n'); end != std::string::npos) {
            std::string line = stdoutCarry_.substr(0, end);
            stdoutCarry_.erase(0, end + 1);
            return line;
        }
        if (!pelk_support::waitReadable(stdout_.get(), deadline)) return std::nullopt;
        char buffer[256];
        ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // At the end of output, text without a closing newline stays in the carry and is not
        // returned as a line.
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
