// example_service: publishes ExampleTransport under kServiceName and serves it until
// the process is ended.
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <unistd.h>

#include <cstdio>

#include "example_transport.h"
#include "service_name.h"

int main() {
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
    // This thread serves calls too, until the process ends.
    ABinderProcess_joinThreadPool();
    // [/guide publish]
    return 0;
}
