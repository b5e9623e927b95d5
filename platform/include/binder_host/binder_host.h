// Operations of the host runtime that a device's platform does not have: settings,
// service listing, the client side of shell commands, stability and descriptor
// queries, readable names of statuses, and debug counters for tests and leak checks.
//
// All functions are safe to call from any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <binder/binder_ibinder.h>
#include <binder/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// The directory that holds service sockets. Default: $PELK_BINDER_DIR if set, else
// $XDG_RUNTIME_DIR/pelk-binder, else /tmp/pelk-binder-<uid>. It is made on first use,
// and used only when it is owned by this user, not a symbolic link and, unless shared,
// not open to others; a client also talks only to publishers of its own uid unless
// shared.
// Changing it affects names published and looked up afterwards.
BINDER_EXPORT binder_status_t ABinderHost_setServiceDir(const char* path);
BINDER_EXPORT const char* ABinderHost_getServiceDir(void);
// Shared: the directory and sockets are open to other users (mode 0755 and 0666),
// who must then be refused by uid where that matters. Default: $PELK_BINDER_DIR_SHARED
// is "1", else not shared.
BINDER_EXPORT void ABinderHost_setServiceDirShared(bool shared);

// The largest parcel a transaction or reply may carry, in bytes. Default: 1 MiB, or
// $PELK_BINDER_MAX_TRANSACTION_SIZE. A larger transaction fails on the sender with
// STATUS_FAILED_TRANSACTION before anything is sent. Sessions opened afterwards use
// the new value; the peer's own limit applies to what is sent to it.
BINDER_EXPORT void ABinderHost_setMaxTransactionSize(size_t bytes);
BINDER_EXPORT size_t ABinderHost_getMaxTransactionSize(void);

// Parcels of at least this many bytes cross to another process through the calling
// socket's shared memory region instead of the socket itself (one copy on each side, no
// trip through the kernel). Default: 16 KiB, or $PELK_BINDER_SHM_MIN_BYTES. Applies to
// what this process sends from then on; a value above the maximum transaction size
// keeps every parcel on the socket. One-way calls always take the socket.
BINDER_EXPORT void ABinderHost_setSharedMemoryMinSize(size_t bytes);
BINDER_EXPORT size_t ABinderHost_getSharedMemoryMinSize(void);

// Null when the settings in effect can be used; else one line naming the setting at
// fault and what is wrong with it: an environment variable that could not be read (its
// default is used meanwhile), or a service directory that is not this user's, not a
// directory, or open to others. Valid until the next call on the same thread.
BINDER_EXPORT const char* ABinderHost_checkSettings(void);

// Waits up to `timeoutMs` (negative: without bound) for the name to appear.
BINDER_EXPORT AIBinder* ABinderHost_waitForService(const char* instance, int32_t timeoutMs);
// Calls `visit` for every name published by a live process, in name order. Returns
// how many there were, or a negative status when the directory cannot be read
// (STATUS_BAD_VALUE when it is refused, for a reason ABinderHost_checkSettings gives).
typedef void (*ABinderHost_serviceVisitor)(const char* instance, void* cookie);
BINDER_EXPORT int32_t ABinderHost_listServices(ABinderHost_serviceVisitor visit, void* cookie);

// Why the calling thread's last setup step failed: publishing a name
// (AServiceManager_addService), looking one up (AServiceManager_checkService,
// _getService, _waitForService, ABinderHost_waitForService) or preparing the service
// directory they use. Returns that step's status, and sets `*reason` (when not null)
// to one line naming the step and the system's reason, for instance
// "fcntl(/run/user/1000/pelk-binder/x.lock, F_OFD_SETLK): another live process
// publishes x";
// STATUS_OK and "" when the step succeeded or none ran on this thread. The text stays
// valid until the thread's next setup step.
BINDER_EXPORT binder_status_t ABinderHost_getLastSetupFailure(const char** reason);

// Removes the sockets of every name this process publishes, and its introspection
// socket, so that a process about to exit leaves nothing behind that looks like a live
// service or process. Sessions already open go on; no new client can connect.
BINDER_EXPORT void ABinderHost_withdrawServices(void);

// A request parcel for `binder` with nothing in it, not even the interface token: for
// tools and tests that write a raw request, token included, themselves.
BINDER_EXPORT binder_status_t ABinderHost_newRequest(AIBinder* binder, AParcel** in);

// Runs the class's shell-command callback of `binder` in the owning process with the
// three descriptors and the arguments.
BINDER_EXPORT binder_status_t ABinderHost_shellCommand(AIBinder* binder, int in, int out,
                                                       int err, const char** argv,
                                                       uint32_t argc);

enum {
    ABINDER_HOST_STABILITY_UNDECLARED = 0,
    ABINDER_HOST_STABILITY_VINTF = 1,
};
// The stability mark of a local binder, or the mark its owner gave a remote one.
BINDER_EXPORT int32_t ABinderHost_getStability(const AIBinder* binder);
// The interface descriptor of the object behind the binder (local: its class's), or
// null for null. Valid as long as the binder.
BINDER_EXPORT const char* ABinderHost_getDescriptor(const AIBinder* binder);

// The pid of the process at the other end of a remote binder's session, from the
// kernel's peer credentials: for the root object of a name, its publisher. This
// process's pid for a local binder, -1 for null.
BINDER_EXPORT int32_t ABinderHost_getPeerPid(const AIBinder* binder);

// The runtime's release ("1.0.0"), and the protocol version its hello carries; peers
// with another protocol version refuse each other.
BINDER_EXPORT const char* ABinderHost_getVersion(void);
BINDER_EXPORT int32_t ABinderHost_getProtocolVersion(void);

// Readable names: "dead object", "unknown transaction", "EX_SECURITY", ... Never null.
BINDER_EXPORT const char* ABinderHost_statusName(binder_status_t status);
BINDER_EXPORT const char* ABinderHost_exceptionName(binder_exception_t exception);

// Live objects of this process, for tests and leak checks.
BINDER_EXPORT int64_t ABinderHost_debugLiveLocalBinders(void);
BINDER_EXPORT int64_t ABinderHost_debugLiveProxies(void);
BINDER_EXPORT int64_t ABinderHost_debugLiveParcels(void);
BINDER_EXPORT int64_t ABinderHost_debugLiveStatuses(void);
BINDER_EXPORT int64_t ABinderHost_debugLiveWeakRefs(void);
// This process's objects that other processes hold through weak references, counted
// once per object and holding session, whether the object still lives or not.
BINDER_EXPORT int64_t ABinderHost_debugPeerWeakHolds(void);

#ifdef __cplusplus
}  // extern "C"
#endif
