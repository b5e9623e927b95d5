// transportctl serve: publishes the example service and serves it until SIGINT or
// SIGTERM.
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "loopback_service.h"
#include "status_text.h"

namespace transportctl {
namespace {

constexpr uint32_t kMaxThreads = 256;

}  // namespace

int runServe(const Command& command, std::span<const std::string> args) {
    // Blocked before any thread exists, so that every thread inherits the mask and the
    // signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-dump must not end the service.
    signal(SIGPIPE, SIG_IGN);

    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    if (!options) return exitCode;
    if (auto threads = options->value("--threads")) {
        auto count = parseUnsigned(*threads, 1, kMaxThreads);
        if (!count) {
            return usageError(command, "--threads must be a whole number from 1 to " +
                                               std::to_string(kMaxThreads) + ", not '" + *threads +
                                               "'");
        }
        ABinderProcess_setThreadPoolMaxThreadCount(*count);
    }
    const std::string name = serviceName(*options);
    auto service = ndk::SharedRefBase::create<LoopbackService>(
            LoopbackOptions{name, options->has("--async"), options->has("--quiet")});
    ndk::SpAIBinder binder = service->asBinder();
    const binder_exception_t published = AServiceManager_addService(binder.get(), name.c_str());
    if (published != EX_NONE) {
        // The runtime names the step that failed and why; it is printed as it is.
        const char* why = nullptr;
        const binder_status_t status = ABinderHost_getLastSetupFailure(&why);
        return fail(command, "cannot publish '" + name + "': " + why + " (" +
                                     describeTransportCode(status) + ")");
    }
    ABinderProcess_startThreadPool();
    std::printf("serving %s as pid %d\n", name.c_str(), int(getpid()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    // First, so that no client finds the name while the service stops.
    ABinderHost_withdrawServices();
    const size_t dropped = service->stop();
    const std::string droppedText =
            dropped == 0 ? ""
                         : ", " + std::to_string(dropped) +
                                   (dropped == 1 ? " queued callback" : " queued callbacks") +
                                   " dropped";
    const uint64_t calls = service->calls();
    std::printf("stopped serving %s on %s after %llu %s%s\n", name.c_str(),
                received == SIGINT ? "SIGINT" : "SIGTERM", static_cast<unsigned long long>(calls),
                calls == 1 ? "call" : "calls", droppedText.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // Binder threads may still be serving, and the runtime never stops them: leave
    // without running static destructors under their feet.
    _exit(kExitOk);
}

}  // namespace transportctl
