// The benchmark's other processes: this same binary started with a role argument.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fd.h"

namespace bench {

// A process started from this binary and ended by its pid when the object goes:
// SIGTERM, a wait of at most two seconds, then SIGKILL. One thread at a time.
class ChildProcess {
  public:
    // Starts this binary with `args`. Each pair of `inherit` hands this process's
    // descriptor `first` to the child as descriptor number `second`. Null on failure.
    static std::unique_ptr<ChildProcess> spawnSelf(const std::vector<std::string>& args,
                                                   const std::vector<std::pair<int, int>>& inherit);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

  private:
    ChildProcess(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    const pid_t pid_;
    Fd pidfd_;  // readable once the child has exited; may be empty
};

// In a child: dies with its parent `parent`, and at once if it is already gone.
void tieToParent(pid_t parent);

}  // namespace bench
