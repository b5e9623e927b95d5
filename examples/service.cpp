// example_service: publishes ExampleTransport under kServiceName and serves it until
// SIGINT or SIGTERM, then withdraws the name and ends.
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "example_transport.h"
#include "service_name.h"

int main() {
    // [guide stop-signals]
    // Blocked before any thread starts, so that every thread inherits the mask and the
    // stop signals reach only the thread that waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that stops reading its dump must not end the service: a write to the
    // client's descriptor fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    // [/guide stop-signals]

    // [guide publish]
    // Before the pool starts: at most four threads serve calls at once.
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    auto service = ndk::SharedRefBase::create<ExampleTransport>();
    const binder_exception_t published =
            AServiceManager_addService(service->asBinder().get(), kServiceName);
    if (published != EX_NONE) {
        std::fprintf(stderr, "example_service: cannot publish %s in %s: %s (%d)\n",
                     kServiceName, ABinderHost_getServiceDir(),
                     ABinderHost_exceptionName(published), int(published));
        return 1;
    }
    ABinderProcess_startThreadPool();
    std::printf("service: serving %s as pid %d\n", kServiceName, int(getpid()));
    std::fflush(stdout);
    // [/guide publish]

    // [guide stop]
    std::thread([stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // The name goes first: no new client finds a service that is about to end, and
        // nothing left in the service directory looks like it.
        ABinderHost_withdrawServices();
        std::printf("service: stopping on %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
        std::fflush(stdout);
        // Binder threads may be in the middle of calls: end without running destructors
        // under them. Clients see the death of every binder of this process.
        _exit(0);
    }).detach();
    // This thread serves calls too, until the process ends.
    ABinderProcess_joinThreadPool();
    // [/guide stop]
    return 0;
}
