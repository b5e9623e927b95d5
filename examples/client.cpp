// example_client: waits for the example service, calls invokeCmd with a callback,
// receives both onValues, and with --wait-for-death MS waits that long for the
// service to end and reports it.
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "death_watch.h"
#include "service_name.h"
#include "status_text.h"
#include "values_callback.h"

using aidl::vendor::pelk::hardware::transport::ITransport;

namespace {

constexpr int32_t kLookupTimeoutMs = 10000;
constexpr std::chrono::seconds kCallbackTimeout{10};

int fail(const std::string& what) {
    std::fprintf(stderr, "example_client: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    long deathWaitMs = 0;
    if (argc == 3 && std::strcmp(argv[1], "--wait-for-death") == 0) {
        char* end = nullptr;
        deathWaitMs = std::strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || deathWaitMs <= 0) {
            return fail("--wait-for-death needs a number of milliseconds, not '" +
                        std::string(argv[2]) + "'");
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: example_client [--wait-for-death MS]\n");
        return 2;
    }

    // [guide client-pool]
    // The service's worker calls onValues after invokeCmd has returned: such a call
    // needs a binder thread in this process to run on.
    ABinderProcess_startThreadPool();
    // [/guide client-pool]

    // [guide lookup]
    // Waits up to 10 s for the service to be published; null if it was not.
    ndk::SpAIBinder binder(ABinderHost_waitForService(kServiceName, kLookupTimeoutMs));
    if (binder.get() == nullptr) {
        return fail(std::string("no service ") + kServiceName + " in " +
                    ABinderHost_getServiceDir() + " within 10 s");
    }
    // Empty when the binder's object is not an ITransport.
    std::shared_ptr<ITransport> service = ITransport::fromBinder(binder);
    if (service == nullptr) {
        return fail(std::string(kServiceName) + " is not an ITransport");
    }
    // [/guide lookup]

    // [guide link]
    // Linked before the first call, so that a death at any point after it is seen.
    DeathWatch watch(binder);
    if (watch.linked() != STATUS_OK) {
        return fail(std::string("linkToDeath: ") + ABinderHost_statusName(watch.linked()) +
                    " (" + std::to_string(watch.linked()) + ")");
    }
    // [/guide link]

    // [guide call]
    auto callback = ndk::SharedRefBase::create<ValuesCallback>(std::this_thread::get_id());
    const std::vector<uint8_t> data1 = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<uint8_t> data2 = {0xca, 0xfe};
    int32_t ret = 0;
    ndk::ScopedStatus status = service->invokeCmd(data1, 7, 0, data2, callback, &ret);
    if (!AStatus_isOk(status.get())) {
        return fail("invokeCmd: " + describeStatus(status.get()));
    }
    std::printf("client: invokeCmd -> ok, ret %d\n", ret);
    // The first onValues ran inside the call; the second comes from the service's
    // worker, on one of this process's binder threads.
    if (!callback->waitFor(2, kCallbackTimeout)) {
        return fail(std::to_string(callback->received()) + " of 2 onValues within 10 s");
    }
    // [/guide call]
    std::fflush(stdout);

    if (deathWaitMs == 0) return 0;
    std::printf("client: watching the service for its death\n");
    std::fflush(stdout);
    // [guide after-death]
    if (!watch.waitForDeath(std::chrono::milliseconds(deathWaitMs))) {
        return fail("the service did not die within " + std::to_string(deathWaitMs) + " ms");
    }
    std::printf("client: the service died\n");
    // Every later call on its binder fails at once with dead object (-32).
    status = service->invokeCmd(data1, 8, 0, data2, nullptr, &ret);
    std::printf("client: invokeCmd after its death -> %s\n", describeStatus(status.get()).c_str());
    // [/guide after-death]
    if (AStatus_getStatus(status.get()) != STATUS_DEAD_OBJECT) {
        return fail("a call after the service's death did not fail with dead object");
    }
    return 0;
}
