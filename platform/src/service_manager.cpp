// The device's service-manager operations, and the host's own look-up and listing.
#include <binder/binder_manager.h>
#include <binder_host/binder_host.h>

#include "names.h"
#include "runtime.h"

using binder_host::Runtime;

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || !binder_host::isValidServiceName(instance)) return EX_ILLEGAL_ARGUMENT;
    return Runtime::instance().names().publish(binder, instance);
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (!binder_host::isValidServiceName(instance)) return nullptr;
    return Runtime::instance().names().connect(instance).release();
}

AIBinder* AServiceManager_getService(const char* instance) {
    return binder_host::waitForName(instance, 5000).release();
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return binder_host::waitForName(instance, -1).release();
}

AIBinder* ABinderHost_waitForService(const char* instance, int32_t timeoutMs) {
    return binder_host::waitForName(instance, timeoutMs).release();
}

int32_t ABinderHost_listServices(ABinderHost_serviceVisitor visit, void* cookie) {
    return binder_host::listNames(visit, cookie);
}

void ABinderHost_withdrawServices() { Runtime::instance().names().withdraw(); }
