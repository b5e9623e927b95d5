// Service names: publishing a binder under a name and finding it from other processes.
#pragma once

#include <binder/binder_ibinder.h>
#include <binder/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Publishes `binder` under `instance` (for example
// "vendor.pelk.hardware.transport.ITransport/default"). EX_ILLEGAL_ARGUMENT for a null
// binder or an unusable name, EX_ILLEGAL_STATE when a live process already publishes
// the name or the service directory cannot be used. The name stays published until
// this process exits.
BINDER_EXPORT binder_exception_t AServiceManager_addService(AIBinder* binder,
                                                            const char* instance);
// The published binder (a new strong reference), or null at once when no live
// process publishes the name.
BINDER_EXPORT AIBinder* AServiceManager_checkService(const char* instance);
// Like checkService, but waits up to five seconds for the name to appear.
BINDER_EXPORT AIBinder* AServiceManager_getService(const char* instance);
// Waits until the name appears.
BINDER_EXPORT AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
