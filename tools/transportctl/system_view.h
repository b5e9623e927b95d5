// The whole system from the processes' snapshots: binder threads as trees of call
// chains across processes (transportctl threads) and the trouble found in them
// (transportctl doctor).
//
// Pure functions over snapshots; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug_view.h"

namespace transportctl {

// Every chain in flight as a tree, outermost call first, then each process's threads.
std::string threadsReport(const std::vector<ProcessView>& processes);

// One thing found wrong, in plain words.
struct Finding {
    enum Kind { kDeadlock, kStarvation, kPoolNeverStarted, kSlowReply } kind;
    std::string text;
};
// Deadlock cycles, starved pools, calls waiting in processes that never started their
// pool and calls waiting longer than `thresholdNs` for a reply. Starvation and the slow
// reply count only waits longer than the threshold.
std::vector<Finding> doctorFindings(const std::vector<ProcessView>& processes, int64_t thresholdNs);

}  // namespace transportctl
