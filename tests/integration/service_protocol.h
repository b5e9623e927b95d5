// What the integration tests ask of the test service: the names it publishes and the
// operations it performs, chosen by invokeCmd's param1. Shared by the test service, the
// helper client and the tests, so that both ends read the same table.
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_status.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/processes.h"

namespace pelk_it {

inline constexpr const char* kServiceName = "vendor.pelk.hardware.transport.ITransport/default";
// A second object of the test service, of a class of its own, that answers raw
// transactions (see EchoCode).
inline constexpr const char* kEchoName = "pelk.test.IEcho/default";
inline constexpr const char* kEchoDescriptor = "pelk.test.IEcho";

// The environment variable that names the test process to every process it starts.
inline constexpr const char* kParentPidVariable = "PELK_IT_PARENT_PID";

// invokeCmd(data1, op, param2, data2, callback, &ret) of the test service.
enum Op : int32_t {
    // onValues(param2, data2, data1) inside the call; ret = -param2. A failed onValues
    // is returned as a service-specific error carrying its code.
    kReport = 1,
    // The same onValues from a worker thread of the service, after the call; ret = -param2.
    kReportLater = 2,
    // onValues(param2, {}, {}) inside the call to say it has arrived, then waits until
    // kUnblock (or a long bound); ret = param2.
    kBlock = 3,
    kUnblock = 4,
    // Keeps the callback under id param2 and links a death recipient to it; ret = how
    // many callbacks the service holds.
    kHold = 5,
    // Drops the callback held under id param2; ret = 1 when there was one, else 0.
    kDrop = 6,
    // onValues(param2, {}, {}) on the callback held under id param2; ret = codeOf its
    // status, or -1 when none is held.
    kCallHeld = 7,
    // onValues on every held callback, dropping those that answer dead object; ret = how
    // many did.
    kPruneDead = 8,
    // Waits (bounded) until at least param2 death notifications have reached the
    // service; ret = how many have.
    kAwaitDeaths = 9,
    // ret = the service's counter param2 (Counter). Not itself counted as served.
    kCount = 10,
    // ret = what the service sees of its caller (Identity param2).
    kIdentity = 11,
    // ret = the callback's interface version, or -1 when its hash is not the package's.
    kCallbackMeta = 12,
    // onValues(param2, param2 bytes of 0x5a, {}) inside the call; ret = codeOf its status.
    kReportBig = 13,
    // ret = data1.size() + data2.size().
    kSize = 14,
    // invokeCmd({}, kSentBack, param2, {}, held callback param2) on the ITransport
    // published under the name in data1; ret = codeOf that status, or -1 when the name
    // is not found or nothing is held under param2.
    kSendBack = 15,
    // What kSendBack sends; the test service itself answers it with ret = 0.
    kSentBack = 16,
    // Lets go of the service's reference to the object kept under id param2 (as the
    // echo object's kDropObject does), then waits (bounded) until its destroy callback
    // has run; ret = how many times it has.
    kDropKept = 17,
    // Keeps a weak reference alone to the callback's binder under id param2 (the
    // call's strong reference goes with the call); ret = 0.
    kHoldWeakly = 18,
    // Promotes the weak reference kept under id param2 and calls onValues(param2, {}, {})
    // on what it gives, inside the call; ret = codeOf that status, or -1 when the
    // promotion gives nothing (or nothing is kept).
    kPromoteWeak = 19,
};

enum Counter : int32_t {
    kLiveLocalBinders = 0,
    kLiveProxies = 1,
    // The strong count of the service's own binder, as the runtime reports it. A call
    // holds a reference until just after its reply has gone, so only a count taken on
    // the same connection as the calls before it is exact.
    kRootStrongCount = 2,
    // invokeCmd calls that reached the implementation, kCount excluded.
    kServedCalls = 3,
    kHeldCallbacks = 4,
};

enum Identity : int32_t {
    kCallingPid = 0,
    kCallingUid = 1,
    // AIBinder_getCallingPid on a thread of the service that serves no call.
    kPidOutsideCall = 2,
    // 1 when AIBinder_isHandlingTransaction holds on such a thread, else 0.
    kHandlingOutsideCall = 3,
};

// Transactions of the echo object, which has no interface of the package.
enum EchoCode : uint32_t {
    // The reply holds the strong binder that the request holds.
    kEchoBinder = 1,
    // The reply holds a new local object of the service that only the caller holds,
    // and that no call ever targets.
    kNewObject = 2,
    // The request holds an id (int32) and a callback (strong binder), which the service
    // holds like kHold does; the reply holds how many it holds (int32).
    kHoldBinder = 3,
    // Objects the service keeps under an id (int32 first in every request), of the kept
    // class (kKeptDescriptor). kKeepObject makes a new one and keeps a strong reference
    // to it; the reply holds the object.
    kKeepObject = 4,
    // Lets go of the service's reference to the object kept under the id; the reply
    // holds 1 when there was one, else 0.
    kDropObject = 5,
    // The request holds a count n after the id: waits (bounded) until the kept object's
    // strong count is n; the reply holds the count, or -1 when none is kept.
    kAwaitStrongCount = 6,
    // The request holds a count n after the id: waits (bounded) until the destroy
    // callback of the object made under the id has run n times; the reply holds how
    // many times it has run.
    kAwaitDestroys = 7,
    // The request holds a count n (no id): waits (bounded) until the objects of the
    // service that other processes hold weakly number n; the reply holds that number.
    kAwaitWeakHolds = 8,
    // The request holds a byte array; the reply holds the same bytes, and then the
    // request's byte count (int32) as the service read it.
    kEchoBytes = 9,
};

// The class of the objects of kKeepObject. Its one transaction, kKeptId, answers with
// the object's id (int32), or kCalledWhenDestroyed once its destroy callback has run.
inline constexpr const char* kKeptDescriptor = "pelk.test.IKept";
inline constexpr transaction_code_t kKeptId = 1;
inline constexpr int32_t kCalledWhenDestroyed = -1000;

// A class for a proxy of the echo object in another process, so that requests to it
// carry the echo's interface token. Its local callbacks never run.
inline const AIBinder_Class* echoProxyClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
            kEchoDescriptor, [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
    return clazz;
}

// A class for a proxy of a kept object in another process; its local callbacks never run.
inline const AIBinder_Class* keptProxyClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
            kKeptDescriptor, [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
    return clazz;
}

// The test service's arguments.
inline constexpr const char* kRefuseUidFlag = "--refuse-uid=";
// The helper client's arguments: hold this many callbacks in the service through
// kHold, with ids counting up from --first-id, and through the echo object one more
// callback (the next id) and one object of the service (kNewObject).
inline constexpr const char* kHoldFlag = "--hold=";
inline constexpr const char* kFirstIdFlag = "--first-id=";
// And then, with this flag, keeps a weak reference alone to a new kept object of the
// service under the id given (kKeepObject), its strong reference dropped.
inline constexpr const char* kWeakKeptFlag = "--weak-kept=";
// The helper client writes this line to its standard output once it holds its callbacks.
inline constexpr const char* kReadyLine = "ready";

// One number for a status: 0 when OK, the transport code for a failed transaction,
// else the exception code.
inline int32_t codeOf(const ndk::ScopedStatus& status) {
    if (AStatus_isOk(status.get())) return 0;
    binder_exception_t exception = AStatus_getExceptionCode(status.get());
    return exception == EX_TRANSACTION_FAILED ? AStatus_getStatus(status.get()) : exception;
}

// A process started by a test goes when the test process goes, also when the test
// crashes, and refuses to run for anyone else.
inline void dieWithTestProcess() {
    const char* parent = getenv(kParentPidVariable);
    pelk_support::dieWithParent(parent != nullptr ? pid_t(atoi(parent)) : -1, 3);
}

}  // namespace pelk_it
