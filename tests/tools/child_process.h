// Child processes for tests that run transportctl: started with pipes on their
// standard output and error, read with a deadline, and always ended by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/processes.h"

namespace transportctl_test {

using pelk_support::Clock;

// A running child. The destructor kills it (SIGKILL, by its pid) if it still runs and
// reaps it. One thread at a time.
class ChildProcess {
  public:
    // Starts `argv[0]` with the arguments and this process's environment plus `env`
    // ("NAME=value" entries, each replacing an inherited one of the same name), standard
    // input from /dev/null. Fails the current test and returns nothing on error.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env);
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return process_.pid(); }
    // The next line of standard output without its newline; nothing at end of output
    // or when `deadline` passes first.
    std::optional<std::string> readLine(Clock::time_point deadline);
    // Reads both streams to their end, then reaps the child. The exit code, or nothing
    // when the deadline passed (the child is killed then) or the child died of a signal.
    std::optional<int> finish(Clock::time_point deadline);

    // Everything read so far that readLine has not returned, and all standard error.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    ChildProcess(pelk_support::Process process, pelk_support::Fd out, pelk_support::Fd err)
        : process_(std::move(process)), outFd_(std::move(out)), errFd_(std::move(err)) {}
    // Reads what is there from the open pipes, waiting until `deadline` for anything.
    // False when the deadline passed with nothing to read.
    bool pump(Clock::time_point deadline);

    // Ended by its pid (SIGKILL) and reaped when the owner goes.
    pelk_support::Process process_;
    pelk_support::Fd outFd_;
    pelk_support::Fd errFd_;
    std::string out_;
    std::string err_;
};

// The result of running a child to its end.
struct Finished {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// Runs `argv` to its end with `env` added, ending it by pid at `deadline`.
Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  Clock::time_point deadline);

}  // namespace transportctl_test
