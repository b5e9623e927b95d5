#include "world.h"

#include <binder/binder_auto_utils.h>
#include <binder_host/binder_host.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "calls.h"
#include "services.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace bench {
namespace {

using transport::ITransport;

// Large enough for the 1 MiB figure's frame; both processes read it from the
// environment, the service inheriting it.
constexpr const char* kMaxTransaction = "4194304";
constexpr int kStartTimeoutMs = 10000;
// A service under a wrapper such as valgrind starts and ends many times slower.
constexpr int kWrappedStartTimeoutMs = 120000;
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kWrappedStopGrace = std::chrono::seconds(60);
// Descriptor numbers the service processes find their pages and pipes at.
constexpr int kChildStatsFd = 3;
constexpr int kChildReadyFd = 4;
// Calls before a capture, so that the connection and every first-time export exist.
constexpr int kCaptureWarmUp = 3;

struct State {
    World world;
    std::unique_ptr<pelk_support::TempDir> dir;
    std::optional<pelk_support::Process> binderService;
    std::optional<pelk_support::Process> rawService;
    ServiceWrappers wrappers;
};

State& state() {
    static State* instance = new State;
    return *instance;
}

// A copy of `fd` numbered above what a child is handed, so that handing it over is
// always a real dup2 (which clears close-on-exec in the child).
Fd above(const Fd& fd) { return Fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 16)); }

ServiceStats* mapStats(int fd) {
    void* page = mmap(nullptr, sizeof(ServiceStats), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return page == MAP_FAILED ? nullptr : static_cast<ServiceStats*>(page);
}

// Starts this binary with `args`, under `wrapper` when it is not empty; each pair of
// `inherit` hands this process's descriptor `first` to the child as number `second`.
// Nothing on failure, which is reported.
std::optional<pelk_support::Process> spawnSelf(const std::vector<std::string>& wrapper,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::pair<int, int>>& inherit) {
    pelk_support::Spawn spawn(wrapper);
    spawn.argv.push_back(pelk_support::selfPath());
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.descriptors = inherit;
    std::string error;
    std::optional<pelk_support::Process> child = pelk_support::Process::start(spawn, &error);
    if (!child) fprintf(stderr, "pelk_bench: %s\n", error.c_str());
    return child;
}

// Ends a service process by its pid: SIGTERM, then SIGKILL after a grace (two seconds,
// longer for a wrapped one, which writes its results as it ends).
void endService(std::optional<pelk_support::Process>& service, bool wrapped) {
    if (!service) return;
    const pid_t pid = service->pid();
    const std::optional<int> status = service->stop(wrapped ? kWrappedStopGrace : kStopGrace);
    if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) {
        fprintf(stderr, "pelk_bench: pid %d did not end on SIGTERM; it was killed\n", int(pid));
    }
    service.reset();
}

bool waitReady(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, timeoutMs) == 1 && read(fd, &byte, 1) == 1;
}

bool startServices(State& s) {
    Fd stats = above(Fd(memfd_create("pelk-bench-stats", MFD_CLOEXEC)));
    if (!stats.valid() || ftruncate(stats.get(), sizeof(ServiceStats)) != 0 ||
        (s.world.serviceStats = mapStats(stats.get())) == nullptr) {
        perror("pelk_bench: shared stats page");
        return false;
    }
    new (s.world.serviceStats) ServiceStats;
    const std::string parent = std::to_string(getpid());

    s.binderService = spawnSelf(s.wrappers.binder, {"--serve-binder", parent},
                                {{stats.get(), kChildStatsFd}});
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    Fd readyRead(ready[0]);
    Fd readyWrite = above(Fd(ready[1]));
    s.world.rawPath = s.dir->path() + "/raw.sock";
    s.rawService = spawnSelf(s.wrappers.raw, {"--serve-raw", s.world.rawPath, parent},
                             {{stats.get(), kChildStatsFd}, {readyWrite.get(), kChildReadyFd}});
    readyWrite.reset();
    if (!s.binderService || !s.rawService) return false;
    s.world.binderPid = s.binderService->pid();
    s.world.rawPid = s.rawService->pid();
    if (!waitReady(readyRead.get(), s.wrappers.raw.empty() ? kStartTimeoutMs : kWrappedStartTimeoutMs)) {
        fprintf(stderr, "pelk_bench: the raw service did not start\n");
        return false;
    }
    const int timeoutMs = s.wrappers.binder.empty() ? kStartTimeoutMs : kWrappedStartTimeoutMs;
    ndk::SpAIBinder binder(ABinderHost_waitForService(kServiceName, timeoutMs));
    s.world.remote = ITransport::fromBinder(binder);
    if (s.world.remote == nullptr || !s.world.remote->isRemote()) {
        fprintf(stderr, "pelk_bench: no remote %s within %d ms\n", kServiceName, timeoutMs);
        return false;
    }
    return true;
}

bool capture(World& w, Pattern pattern) {
    BinderCall call(*w.remote, pattern);
    for (int i = 0; i < kCaptureWarmUp; ++i) {
        if (!call()) {
            fprintf(stderr, "pelk_bench: %s\n", call.error().c_str());
            return false;
        }
    }
    // The baseline passes the call's bytes on the socket, as the runtime does below its
    // shared-memory size: what the shared region saves shows in the ratio.
    const size_t sharedMin = ABinderHost_getSharedMemoryMinSize();
    ABinderHost_setSharedMemoryMinSize(SIZE_MAX);
    WireCapture wire;
    const bool called = call();
    ABinderHost_setSharedMemoryMinSize(sharedMin);
    if (!called) {
        fprintf(stderr, "pelk_bench: %s\n", call.error().c_str());
        return false;
    }
    std::string why;
    Script script = scriptOf(wire.messages(), &why);
    if (script.empty()) {
        fprintf(stderr, "pelk_bench: cannot replay a call of %zu bytes: %s\n", pattern.bytes,
                why.c_str());
        return false;
    }
    w.scripts[pattern] = script;
    return true;
}

// The start of a service process: tied to its parent (the last argument), counting
// its allocations into `side` of the shared page. False when the page is not there.
bool startRole(int argc, char** argv, AllocStats ServiceStats::*side) {
    pelk_support::dieWithParent(pid_t(atoi(argv[argc - 1])), 1);
    ServiceStats* stats = mapStats(kChildStatsFd);
    if (stats == nullptr) return false;
    close(kChildStatsFd);
    useAllocStats(&(stats->*side));
    return true;
}

int binderRole(int argc, char** argv) {
    if (argc != 3) return 2;
    return startRole(argc, argv, &ServiceStats::binder) ? serveBinder() : 1;
}

int rawRole(int argc, char** argv) {
    if (argc != 4) return 2;
    return startRole(argc, argv, &ServiceStats::raw) ? serveRaw(argv[2], kChildReadyFd) : 1;
}

}  // namespace

const Script* World::script(Pattern pattern) const {
    auto it = scripts.find(pattern);
    return it == scripts.end() ? nullptr : &it->second;
}

bool startWorld(const std::vector<Pattern>& patterns, const ServiceWrappers& wrappers) {
    State& s = state();
    s.wrappers = wrappers;
    s.dir = std::make_unique<pelk_support::TempDir>("pelk-bench");
    if (s.dir->path().empty()) {
        fprintf(stderr, "pelk_bench: %s\n", s.dir->error().c_str());
        return false;
    }
    // Before any runtime call, here and (inherited) in the service processes.
    setenv("PELK_BINDER_DIR", s.dir->path().c_str(), 1);
    setenv("PELK_BINDER_MAX_TRANSACTION_SIZE", kMaxTransaction, 1);
    bool ok = startServices(s);
    for (size_t i = 0; ok && i < patterns.size(); ++i) ok = capture(s.world, patterns[i]);
    if (!ok) stopWorld();
    return ok;
}

void stopWorld() {
    State& s = state();
    s.world.remote.reset();
    endService(s.binderService, !s.wrappers.binder.empty());
    endService(s.rawService, !s.wrappers.raw.empty());
    s.dir.reset();
}

const World& world() { return state().world; }

RoleMain serviceRole(const std::string& role) {
    if (role == "--serve-binder") return binderRole;
    if (role == "--serve-raw") return rawRole;
    return nullptr;
}

}  // namespace bench
