// transportctl threads and doctor: every process's binder threads from its
// introspection socket, as call chains across processes, and the trouble found there.
#include <binder_host/binder_host.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "system_view.h"

namespace transportctl {
namespace {

// In milliseconds, as the option is given; runDoctor multiplies by 1000000, so the default reaches
// doctorFindings as 1000000000 ns.
constexpr int64_t kDefaultThresholdMs = 1000;

// Asks the processes one after another, so the snapshots do not show a single instant: a call seen
// in one may have ended before the next is taken. A pid that gives no snapshot is left out without
// a message.
std::vector<ProcessView> gatherProcesses() {
    const std::string dir = ABinderHost_getServiceDir();
    std::vector<ProcessView> processes;
    for (int pid : introspectedPids(dir)) {
        if (auto view = snapshotOf(dir, pid)) processes.push_back(std::move(*view));
    }
    return processes;
}

}  // namespace

int runThreads(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    if (!options) return exitCode;
    const std::vector<ProcessView> processes = gatherProcesses();
    if (processes.empty()) return fail(command, "no process answers in " + serviceDirText());
    std::fputs(threadsReport(processes).c_str(), stdout);
    return kExitOk;
}

int runDoctor(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    if (!options) return exitCode;
    int64_t thresholdMs = kDefaultThresholdMs;
    if (auto value = options->value("--threshold")) {
        char* end;
        long long ms = strtoll(value->c_str(), &end, 10);
        // strtoll stops at the first character it cannot use, so "250ms" leaves end at 'm' and is
        // refused. Empty text would leave end at the terminator and pass as 0, hence its own
        // check. A plain 0 is accepted.
        if (value->empty() || *end || ms < 0) {
            return usageError(command, "--threshold wants milliseconds, not '" + *value + "'");
        }
        thresholdMs = ms;
    }
    const std::vector<ProcessView> processes = gatherProcesses();
    const std::vector<Finding> findings = doctorFindings(processes, thresholdMs * 1000000);
    for (const Finding& f : findings) std::printf("%s\n", f.text.c_str());
    if (findings.empty()) {
        std::printf("nothing found in %zu process(es) of %s\n", processes.size(),
                    serviceDirText().c_str());
        return kExitOk;
    }
    // Findings make the exit code a failure, so a script can tell them from a clean run without
    // reading the text.
    return kExitFailure;
}

}  // namespace transportctl
