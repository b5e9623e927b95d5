// Processes that tests and benchmarks start: spawned with the descriptors and
// environment they are given, and always ended by their own pid and reaped, with every
// wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "descriptors.h"

namespace pelk_support {

// What to start and with what.
struct Spawn {
    explicit Spawn(std::vector<std::string> argv) : argv(std::move(argv)) {}

    // The program's path first, then its arguments.
    std::vector<std::string> argv;
    // "NAME=value" entries added to this process's environment; each replaces an
    // inherited entry of the same name.
    std::vector<std::string> env;
    // Descriptors of this process that the child gets under other numbers: {ours,
    // theirs}, for example {pipe.write.get(), STDOUT_FILENO}. Everything else that is
    // close-on-exec stays behind.
    std::vector<std::pair<int, int>> descriptors;
    // Files the child gets opened under a number, for example /dev/null as 0.
    struct File {
        int number;
        std::string path;
        int flags;  // open(2) flags; made files get mode 0600
    };
    std::vector<File> files;
};

// A started process, owned until it is reaped. The destructor ends it the way stop()
// does, with the grace set by setStopGrace (none by default: SIGKILL at once). Movable;
// one thread at a time.
class Process {
  public:
    // Starts `spawn`. Nothing on failure, and `*error` says what failed.
    static std::optional<Process> start(const Spawn& spawn, std::string* error);
    Process(Process&& other) noexcept;
    // Ends the process held (as the destructor does), then takes the other's.
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // Whether it has not been reaped yet.
    bool running() const { return pid_ > 0; }
    // Waits for the process to end by itself and reaps it. Its wait status, or nothing
    // when it still runs at `deadline` or was reaped already.
    std::optional<int> waitForExit(Clock::time_point deadline);
    // Ends it by its pid: SIGTERM, up to `grace` for it to exit, then SIGKILL; reaps it.
    // With no grace, SIGKILL at once. Its wait status, or nothing when already reaped.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));
    void setStopGrace(std::chrono::milliseconds grace) { grace_ = grace; }

  private:
    Process(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    std::optional<int> reap();

    pid_t pid_ = -1;  // -1 once reaped: the number may belong to another process then
    Fd pidfd_;        // readable once the process has exited; empty where pidfd_open fails
    std::chrono::milliseconds grace_{0};
};

// How many descriptors process `pid` ("self" for this one) has open, or -1 when that
// cannot be read.
int openDescriptors(const std::string& pid);
// Waits until process `pid` has at most `most` descriptors open; false when it still
// has more at `deadline`. Nothing tells of a descriptor closed, so it looks again and
// again, yielding in between.
bool descriptorsDropTo(const std::string& pid, int most, Clock::time_point deadline);

// The running program's path, for processes that are this same binary with a role
// argument; empty when it cannot be read.
std::string selfPath();

// In a started process: dies with SIGKILL when its parent goes, and exits at once with
// `code` when its parent is already not `parent` (the parent went before this ran).
void dieWithParent(pid_t parent, int code);

}  // namespace pelk_support
