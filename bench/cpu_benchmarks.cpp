// CPU per call on each side: voluntary context switches (a thread that went to sleep),
// time on the CPU (user and system, from the scheduler's own count), and user time
// alone, for the runtime's call and the raw ping-pong of the same bytes. The two run
// in turns, round after round, so that a load that comes and goes weighs on both.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "calls.h"
#include "round_trips.h"

namespace bench {
namespace {

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 5000;
constexpr int kWarmUpCalls = 500;
constexpr Pattern kPatterns[] = {{64, false}, {64, true}};

// What a process has used so far, summed over its threads.
struct Usage {
    double voluntarySwitches = 0;
    double cpuNs = 0;   // user and system, from /proc/PID/task/TID/schedstat
    double userNs = 0;  // user alone, from /proc/PID/stat (in clock ticks)

    Usage operator-(const Usage& other) const {
        return {voluntarySwitches - other.voluntarySwitches, cpuNs - other.cpuNs,
                userNs - other.userNs};
    }
    Usage& operator+=(const Usage& other) {
        voluntarySwitches += other.voluntarySwitches;
        cpuNs += other.cpuNs;
        userNs += other.userNs;
        return *this;
    }
};

// The first line of `path`, or empty.
std::string firstLine(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    char line[1024] = "";
    if (fgets(line, sizeof line, file) == nullptr) line[0] = 0;
    fclose(file);
    return line;
}

double voluntarySwitches(const std::string& taskDir) {
    FILE* file = fopen((taskDir + "/status").c_str(), "r");
    if (file == nullptr) return 0;
    char line[256];
    double switches = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, "voluntary_ctxt_switches:", 24) == 0) switches = strtod(line + 24, nullptr);
    }
    fclose(file);
    return switches;
}

Usage usageOf(pid_t pid) {
    Usage usage;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = base + "/task/" + entry->d_name;
            usage.voluntarySwitches += voluntarySwitches(task);
            usage.cpuNs += strtod(firstLine(task + "/schedstat").c_str(), nullptr);
        }
        closedir(tasks);
    }
    // utime, field 14, counts from the last ')' (the command name may hold spaces);
    // the process's own line includes threads that have ended.
    const std::string stat = firstLine(base + "/stat");
    const size_t close = stat.rfind(')');
    unsigned long long ticks = 0;
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu",
               &ticks) == 1) {
        usage.userNs = double(ticks) * 1e9 / double(sysconf(_SC_CLK_TCK));
    }
    return usage;
}

// One side's calls of a round, adding what each process used to `client` and `service`.
template <typename Call>
bool measureRound(benchmark::State& state, Call& call, pid_t servicePid, Usage* client,
                  Usage* service) {
    const Usage clientStart = usageOf(getpid());
    const Usage serviceStart = usageOf(servicePid);
    for (int i = 0; i < kCallsPerRound; ++i) {
        if (!call()) {
            state.SkipWithError(call.error().c_str());
            return false;
        }
    }
    *client += usageOf(getpid()) - clientStart;
    *service += usageOf(servicePid) - serviceStart;
    return true;
}

void report(benchmark::State& state, const std::string& prefix, const Usage& client,
            const Usage& service) {
    constexpr double calls = double(kRounds) * kCallsPerRound;
    state.counters[prefix + "client_switches"] = client.voluntarySwitches / calls;
    state.counters[prefix + "service_switches"] = service.voluntarySwitches / calls;
    state.counters[prefix + "client_cpu_us"] = client.cpuNs / calls / 1000;
    state.counters[prefix + "service_cpu_us"] = service.cpuNs / calls / 1000;
    state.counters[prefix + "client_user_us"] = client.userNs / calls / 1000;
    state.counters[prefix + "service_user_us"] = service.userNs / calls / 1000;
}

void compareUsage(benchmark::State& state, Pattern pattern) {
    BinderCall binder(*world().remote, pattern);
    RawCall raw(pattern);
    for (int i = 0; i < kWarmUpCalls; ++i) {
        if (!binder()) return state.SkipWithError(binder.error().c_str());
        if (!raw()) return state.SkipWithError(raw.error().c_str());
    }
    Usage binderClient, binderService, rawClient, rawService;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto binderRound = [&] {
                return measureRound(state, binder, world().binderPid, &binderClient, &binderService);
            };
            auto rawRound = [&] {
                return measureRound(state, raw, world().rawPid, &rawClient, &rawService);
            };
            const bool ok = round % 2 == 0 ? binderRound() && rawRound() : rawRound() && binderRound();
            if (!ok) return;
        }
    }
    report(state, "binder_", binderClient, binderService);
    report(state, "raw_", rawClient, rawService);
}

std::string patternName(Pattern pattern) {
    return std::string(pattern.callback ? "W2" : "W1") + "/" + std::to_string(pattern.bytes);
}

}  // namespace

void registerCpuBenchmarks(std::vector<FigureDefinition>& figures) {
    struct Metric {
        const char* key;
        const char* metric;
        const char* unit;
        bool targeted;
    };
    const Metric metrics[] = {
            {"switches", "voluntary context switches per call", "switches/call", false},
            {"cpu_us", "CPU per call (user + system)", "us", false},
            {"user_us", "user CPU per call (clock ticks)", "us", true},
    };
    for (Pattern pattern : kPatterns) {
        const std::string run = "CPU/" + patternName(pattern);
        benchmark::RegisterBenchmark(run.c_str(), [pattern](benchmark::State& state) {
            compareUsage(state, pattern);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
        for (const char* side : {"client", "service"}) {
            for (const Metric& m : metrics) {
                FigureDefinition definition;
                definition.section = "CPU";
                definition.label = std::string(pattern.callback ? "W2 " : "W1 ") +
                                   sizeLabel(pattern.bytes) + ", " + side;
                definition.metric = m.metric;
                definition.unit = m.unit;
                const std::string key = std::string(side) + "_" + m.key;
                definition.value = {run, "binder_" + key};
                definition.baseline = Source{run, "raw_" + key};
                // At most 0.3 us of user work on each side between a receive and the
                // next send.
                if (m.targeted) {
                    definition.target = Target::kValueAtMost;
                    definition.bound = 0.3;
                }
                figures.push_back(definition);
            }
        }
    }
}

}  // namespace bench
