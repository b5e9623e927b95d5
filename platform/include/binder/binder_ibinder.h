// Binder objects and classes: local binders that run a class's callbacks, remote
// binders that stand for an object of another process, references and transactions.
//
// Every function here is safe to call from any thread. Strong and weak counts are
// atomic; a binder is destroyed (its class's destroy callback run) exactly once, when
// its last strong reference goes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <binder/binder_parcel.h>
#include <binder/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    // The call does not wait for a reply.
    FLAG_ONEWAY = 0x01,
    // The buffers of the transaction are cleared after use.
    FLAG_CLEAR_BUF = 0x20,
    // The transaction comes from code built for the vendor partition.
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;

struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;

struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Runs inside AIBinder_new with its `args`; the result becomes the binder's user data.
typedef void* (*AIBinder_Class_onCreate)(void* args);
// Runs once, when the binder's last strong reference goes.
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Runs for every transaction on a local binder of the class, on the caller's thread
// for a caller in this process and on a binder thread for another process. `in` is
// positioned after the interface token.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out,
                                                       int err, const char** argv,
                                                       uint32_t argc);

// A new class; null when the descriptor or a callback is null. Classes live as long
// as the process.
BINDER_EXPORT AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                                    AIBinder_Class_onCreate onCreate,
                                                    AIBinder_Class_onDestroy onDestroy,
                                                    AIBinder_Class_onTransact onTransact);
BINDER_EXPORT void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
BINDER_EXPORT void AIBinder_Class_setHandleShellCommand(
        AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand);
// Entry i names code FIRST_CALL_TRANSACTION + i. The table must outlive the class.
BINDER_EXPORT void AIBinder_Class_setTransactionCodeToFunctionNameMap(
        AIBinder_Class* clazz, const char** transactionCodeToFunctionMap, size_t length);
// The name of the function behind `code`, or null when the table has none.
BINDER_EXPORT const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz,
                                                         transaction_code_t code);
BINDER_EXPORT const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

// A new local binder holding one strong reference for the caller.
BINDER_EXPORT AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);

// False and null for a null binder.
BINDER_EXPORT bool AIBinder_isRemote(const AIBinder* binder);
BINDER_EXPORT bool AIBinder_isAlive(const AIBinder* binder);
BINDER_EXPORT binder_status_t AIBinder_ping(AIBinder* binder);
// Runs the class's dump callback with `fd`, in the owning process.
BINDER_EXPORT binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args,
                                            uint32_t numArgs);

// Death recipients run once, when the remote binder's process dies or its session
// breaks. Only remote binders can be linked.
BINDER_EXPORT binder_status_t AIBinder_linkToDeath(AIBinder* binder,
                                                   AIBinder_DeathRecipient* recipient,
                                                   void* cookie);
BINDER_EXPORT binder_status_t AIBinder_unlinkToDeath(AIBinder* binder,
                                                     AIBinder_DeathRecipient* recipient,
                                                     void* cookie);

// Inside a transaction from another process, its caller as the kernel reports it;
// otherwise this process.
BINDER_EXPORT uid_t AIBinder_getCallingUid(void);
BINDER_EXPORT pid_t AIBinder_getCallingPid(void);
BINDER_EXPORT bool AIBinder_isHandlingTransaction(void);

// Null does nothing.
BINDER_EXPORT void AIBinder_incStrong(AIBinder* binder);
BINDER_EXPORT void AIBinder_decStrong(AIBinder* binder);
// The strong count, or -1 for null.
BINDER_EXPORT int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// True when the binder may be used as `clazz`: a local binder of exactly that class,
// or a remote binder whose object has the class's descriptor. False for null.
BINDER_EXPORT bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
BINDER_EXPORT const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The create callback's result for a local binder, else null.
BINDER_EXPORT void* AIBinder_getUserData(AIBinder* binder);

// A new request parcel for `binder`, carrying the interface token of its class.
BINDER_EXPORT binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Takes `*in` over (it is null afterwards, whatever the result); on success `*out` is
// the reply, which the caller frees with AParcel_delete.
BINDER_EXPORT binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code,
                                                AParcel** in, AParcel** out,
                                                binder_flags_t flags);

// A weak reference; one made from null never promotes.
BINDER_EXPORT AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
BINDER_EXPORT void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null when the binder is gone.
BINDER_EXPORT AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
BINDER_EXPORT AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);
BINDER_EXPORT AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Called for every link when it goes away: after the death notification, on unlink,
// or when the recipient is deleted.
BINDER_EXPORT void AIBinder_DeathRecipient_setOnUnlinked(
        AIBinder_DeathRecipient* recipient, AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Unlinks the recipient from every binder it is linked to.
BINDER_EXPORT void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}  // extern "C"
#endif
