// The device's service-manager operations, and the host's own look-up and listing.
// Each records its outcome for ABinderHost_getLastSetupFailure.
#include <binder/binder_manager.h>
#include <binder_host/binder_host.h>

#include "debug_socket.h"
#include "names.h"
#include "result.h"
#include "runtime.h"

namespace binder_host {
namespace {

// Records before handing over, so the calling thread can ask for the reason as soon as it sees
// null. The strong reference leaves `root` and becomes the caller's; an empty root gives null.
AIBinder* recorded(const Result& result, StrongRef& root) {
    recordSetupResult(result);
    return root.release();
}

AIBinder* waitFor(const char* instance, int32_t timeoutMs) {
    StrongRef root;
    // `root` is passed by reference, so what waitForName() puts in it is there when recorded()
    // releases it.
    return recorded(waitForName(instance, timeoutMs, &root), root);
}

}  // namespace
}  // namespace binder_host

using binder_host::Result;
using binder_host::Runtime;
using binder_host::StrongRef;

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    // A null binder is settled first, without looking at the name; publish() is reached only with
    // a binder and a valid name.
    Result result = binder == nullptr || !binder_host::isValidServiceName(instance)
                            ? Result::failure(STATUS_BAD_VALUE, binder ? "not a valid service name" : "no binder to publish")
                            : Runtime::instance().names().publish(binder, instance);
    binder_host::recordSetupResult(result);
    if (result.ok()) return EX_NONE;
    // STATUS_BAD_VALUE, from these checks or from publish(), blames the argument; any other
    // failure, STATUS_ALREADY_EXISTS for instance, becomes EX_ILLEGAL_STATE.
    return result.status() == STATUS_BAD_VALUE ? EX_ILLEGAL_ARGUMENT : EX_ILLEGAL_STATE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    StrongRef root;
    // Goes straight to connect() and passes no timeout, unlike the look-ups below.
    Result result = binder_host::isValidServiceName(instance)
                            ? Runtime::instance().names().connect(instance, &root)
                            : Result::failure(STATUS_BAD_VALUE, "not a valid service name");
    return binder_host::recorded(result, root);
}

AIBinder* AServiceManager_getService(const char* instance) { return binder_host::waitFor(instance, 5000); }

AIBinder* AServiceManager_waitForService(const char* instance) { return binder_host::waitFor(instance, -1); }

AIBinder* ABinderHost_waitForService(const char* instance, int32_t timeoutMs) {
    return binder_host::waitFor(instance, timeoutMs);
}

int32_t ABinderHost_listServices(ABinderHost_serviceVisitor visit, void* cookie) {
    return binder_host::listNames(visit, cookie);
}

void ABinderHost_withdrawServices() {
    Runtime::instance().names().withdraw();
    binder_host::withdrawIntrospection();
}
