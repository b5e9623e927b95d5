// transportctl trace: attaches to the introspection socket of every process of the
// service directory (or the chosen ones, also those that start later) and prints each
// call they make or serve, nested calls under the call they serve, then a summary.
#include <binder/binder_auto_utils.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_manager.h>
#include <binder_host/binder_host.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "bench_options.h"
#include "call_tree.h"
#include "cli.h"
#include "json_text.h"
#include "sigint_watch.h"

namespace transportctl {
namespace {

// How often the directory is looked at again for processes that started since.
constexpr int kRescanMs = 100;

int64_t wallOffsetNs() {
    timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    return (int64_t(wall.tv_sec) - mono.tv_sec) * 1000000000 + (wall.tv_nsec - mono.tv_nsec);
}

// One traced process: its socket and what came on it past the last whole line.
struct Traced {
    int fd;
    std::string carry;
};

// Which processes to follow: every one, one pid, or the publisher of one name.
class Choice {
  public:
    explicit Choice(const ParsedOptions& options) {
        if (auto pid = options.value("--pid")) pid_ = std::atoi(pid->c_str());
        if (auto name = options.value("--name")) name_ = *name;
    }
    bool wants(int pid) {
        if (pid_ != 0) return pid == pid_;
        if (name_.empty()) return true;
        // The publisher may change: a name published again is followed to its new pid.
        if (!publisher_.get() || !AIBinder_isAlive(publisher_.get())) {
            publisher_ = ndk::SpAIBinder(AServiceManager_checkService(name_.c_str()));
        }
        return publisher_.get() && ABinderHost_getPeerPid(publisher_.get()) == pid;
    }

  private:
    int pid_ = 0;
    std::string name_;
    ndk::SpAIBinder publisher_;
};

}  // namespace

int runTrace(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    if (!options) return exitCode;
    if (int(options->has("--pid")) + int(options->has("--name")) + int(options->has("--all")) > 1) {
        return usageError(command, "give one of --pid, --name and --all");
    }
    if (auto pid = options->value("--pid"); pid && !parseUnsigned(*pid, 1, INT32_MAX)) {
        return usageError(command, "--pid wants a process id, not '" + *pid + "'");
    }
    double seconds = 0;
    if (auto text = options->value("--duration")) {
        auto parsed = parseSeconds(*text);
        if (!parsed) return usageError(command, "--duration wants seconds above 0, not '" + *text + "'");
        seconds = *parsed;
    }
    SigintWatch sigint("transportctl: trace: interrupted again: leaving without a summary");
    const std::string dir = ABinderHost_getServiceDir();
    Choice choice(*options);
    const bool json = options->has("--json");
    CallTree tree(json, wallOffsetNs());
    std::map<int, Traced> traced;
    // Pids whose tracer has answered, with the time from which they report every call.
    std::map<int, int64_t> tracedSince;
    std::set<int> refused;  // pids seen and not wanted, or not answering
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
    auto lastScan = begin - std::chrono::milliseconds(kRescanMs);
    while (!sigint.requested() && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastScan >= std::chrono::milliseconds(kRescanMs)) {
            lastScan = now;
            for (int pid : introspectedPids(dir)) {
                if (traced.count(pid) || refused.count(pid)) continue;
                int fd = choice.wants(pid) ? askProcess(dir, pid, "trace\n") : -1;
                if (fd < 0) {
                    if (options->has("--pid") || !options->has("--name")) refused.insert(pid);
                    continue;
                }
                traced[pid] = Traced{fd, ""};
                std::fputs(json ? (JsonObject().number("following", pid).text() + "\n").c_str()
                                : ("# following pid " + std::to_string(pid) + "\n").c_str(),
                           stdout);
                std::fflush(stdout);
            }
        }
        std::vector<pollfd> fds;
        for (const auto& [pid, t] : traced) fds.push_back({t.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), kRescanMs) <= 0) continue;
        size_t i = 0;
        for (auto it = traced.begin(); it != traced.end(); ++i) {
            Traced& t = it->second;
            if (fds[i].revents == 0) {
                ++it;
                continue;
            }
            char buffer[65536];
            ssize_t n = read(t.fd, buffer, sizeof buffer);
            if (n <= 0) {
                // The process has gone; a new process may come with the same pid later.
                close(t.fd);
                tracedSince.erase(it->first);
                it = traced.erase(it);
                continue;
            }
            t.carry.append(buffer, size_t(n));
            size_t start = 0;
            for (size_t nl; (nl = t.carry.find('\n', start)) != std::string::npos; start = nl + 1) {
                Record record = parseRecord(std::string_view(t.carry).substr(start, nl - start));
                if (auto call = parseCall(record)) {
                    std::fputs(tree.add(*call, tracedSince).c_str(), stdout);
                } else if (record.kind == "tracing") {
                    tracedSince[it->first] = record.number("since");
                } else if (record.kind == "dropped") {
                    std::fprintf(stderr, "transportctl: trace: pid %d dropped %s calls it could not send in time\n",
                                 it->first, record.text("count").c_str());
                }
            }
            t.carry.erase(0, start);
            std::fflush(stdout);
            ++it;
        }
    }
    for (auto& [pid, t] : traced) close(t.fd);
    std::fputs(tree.flush().c_str(), stdout);
    const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::fputs(tree.summary(elapsed).c_str(), stdout);
    return kExitOk;
}

}  // namespace transportctl
