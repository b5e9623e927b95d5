// Processes and places for the integration tests: a fresh service directory per test,
// and the processes a test starts, which are ended by pid and reaped when their owner
// goes, whatever the test's outcome. Every wait here is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptors.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace pelk_it {

using pelk_support::Clock;

// The bound of every wait in the tests: far beyond what anything takes, even under a
// sanitizer, so that reaching it means something hangs.
inline constexpr Clock::duration kDeadline = std::chrono::seconds(30);

using pelk_support::descriptorsDropTo;
using pelk_support::Fd;
using pelk_support::openDescriptors;
using pelk_support::readToEnd;
using pelk_support::writeAll;

// A pipe, both ends close-on-exec; failing to make one fails the test.
struct Pipe : pelk_support::Pipe {
    Pipe();
};

// A directory of its own for one test, removed with its contents at the end: the
// service directory (set for this process's runtime here, and passed to every process
// the test starts) and the logs of those processes beside it. One thread at a time.
class TestPlace {
  public:
    TestPlace();
    ~TestPlace();
    TestPlace(const TestPlace&) = delete;
    TestPlace& operator=(const TestPlace&) = delete;

    const std::string& serviceDir() const { return serviceDir_; }
    // A new file name for a process's standard error.
    std::string newLogPath(const std::string& stem);

  private:
    pelk_support::TempDir root_{"pelk-it"};
    std::string serviceDir_;
    int logs_ = 0;
};

// A process started by the test, with its standard input and output on pipes to the
// test and its standard error in a file. Killed with SIGKILL (by pid) and reaped when
// destroyed unless already reaped; a sanitizer's report in its standard error then
// fails the test. One thread at a time.
class ChildProcess {
  public:
    // Starts `path` with `args` in the environment of this process plus `env` (NAME,
    // VALUE pairs) and the service directory of `place`. Null (with a failure reported)
    // when the process cannot be started.
    static std::unique_ptr<ChildProcess> start(
            TestPlace& place, const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // SIGKILL and reap. Nothing when already reaped.
    void kill9();
    // Waits for the process to end by itself and reaps it; its wait status, or nullopt
    // when it is still running at `deadline`.
    std::optional<int> waitForExit(Clock::time_point deadline);
    // Ends the process's standard input.
    void closeStdin() { stdin_.reset(); }
    // The next line of its standard output without the newline; nullopt at its end or
    // when no line has come by `deadline`.
    std::optional<std::string> readLine(Clock::time_point deadline);
    // What it has written to standard error so far.
    std::string stderrText() const;

  private:
    ChildProcess(pelk_support::Process process, Fd in, Fd out, std::string stderrPath,
                 std::string name);

    pelk_support::Process process_;
    // Kept after the reap, for the messages about the process.
    const pid_t pid_;
    Fd stdin_;
    Fd stdout_;
    std::string stdoutCarry_;
    const std::string stderrPath_;
    const std::string name_;
};

}  // namespace pelk_it
