/*
 * Implements the AStatus calls on a heap object that holds an exception, one code and a message.
 * What the code means depends on the exception, so each getter checks the exception before giving
 * the code out. The factories return an object the caller must pass to AStatus_delete, and the
 * readers also accept null.
 */
#include "status.h"

#include <binder_host/binder_host.h>

#include <cstdio>
#include <cstring>

#include "counters.h"
#include "thread_caches.h"

// A null message is stored as an empty string, so AStatus_getMessage has text to return in every
// case.
AStatus::AStatus(binder_exception_t ex, int32_t c, const char* msg)
    : exception(ex), code(c), message(msg ? msg : "") {
    binder_host::counters().statuses.fetch_add(1, std::memory_order_relaxed);
}

void* AStatus::operator new(size_t size) { return binder_host::cachedAllocate(size, binder_host::kStatusMemory); }

// Must name the same memory kind as operator new. It also runs if the constructor throws, for
// instance while copying the message.
void AStatus::operator delete(void* memory) { binder_host::cachedFree(memory, binder_host::kStatusMemory); }

// Takes back what the constructor added; with copying deleted, the count matches the live objects.
AStatus::~AStatus() { binder_host::counters().statuses.fetch_sub(1, std::memory_order_relaxed); }

AStatus* AStatus_newOk() { return new AStatus(EX_NONE, 0, nullptr); }

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

// Given EX_SERVICE_SPECIFIC, this stores code 0; a real code needs
// AStatus_fromServiceSpecificError.
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    // A transaction failure carries a transport code; without one it is an unknown error.
    int32_t code = exception == EX_TRANSACTION_FAILED ? STATUS_UNKNOWN_ERROR : 0;
    return new AStatus(exception, code, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return new AStatus(EX_SERVICE_SPECIFIC, serviceSpecific, message);
}

AStatus* AStatus_fromStatus(binder_status_t status) {
    // Without this case, STATUS_OK would become a failed transaction whose AStatus_getStatus says
    // STATUS_OK.
    if (status == STATUS_OK) return AStatus_newOk();
    return new AStatus(EX_TRANSACTION_FAILED, status, nullptr);
}

// Null is not ok, although AStatus_getExceptionCode reports EX_NONE for it.
bool AStatus_isOk(const AStatus* status) { return status && status->exception == EX_NONE; }

binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status ? status->exception : EX_NONE;
}

// 0 can also be a genuine service code, so the exception code has to be looked at to tell the two
// apart.
int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status && status->exception == EX_SERVICE_SPECIFIC ? status->code : 0;
}

// STATUS_OK here does not mean success: a service-specific error or a security exception gives it
// too.
binder_status_t AStatus_getStatus(const AStatus* status) {
    return status && status->exception == EX_TRANSACTION_FAILED ? status->code : STATUS_OK;
}

// The text belongs to the status and goes with it at AStatus_delete.
const char* AStatus_getMessage(const AStatus* status) {
    return status ? status->message.c_str() : "";
}

// Builds one line such as "Status(-8, EX_SERVICE_SPECIFIC): '7: full'" for service code 7 with the
// message "full". Null reads like an ok status. The caller owns the result.
const char* AStatus_getDescription(const AStatus* status) {
    std::string text;
    if (status == nullptr || status->exception == EX_NONE) {
        text = "Status(0, EX_NONE): ''";
    } else {
        char head[96];
        snprintf(head, sizeof head, "Status(%d, %s): '", status->exception,
                 ABinderHost_exceptionName(status->exception));
        text = head;
        char detail[96] = "";
        if (status->exception == EX_TRANSACTION_FAILED) {
            snprintf(detail, sizeof detail, "%s (%d)", ABinderHost_statusName(status->code),
                     status->code);
        } else if (status->exception == EX_SERVICE_SPECIFIC) {
            snprintf(detail, sizeof detail, "%d", status->code);
        }
        text += detail;
        // The message is appended to the string, not formatted into a fixed buffer, so its length
        // is not cut. The colon appears only after a detail: a security exception with "no" shows
        // just 'no'.
        if (!status->message.empty()) {
            if (detail[0] != '\0') text += ": ";
            text += status->message;
        }
        text += "'";
    }
    // strdup allocates with malloc, which is why AStatus_deleteDescription uses free and not
    // delete.
    return strdup(text.c_str());
}

void AStatus_deleteDescription(const char* description) { free(const_cast<char*>(description)); }

void AStatus_delete(AStatus* status) { delete status; }

// Returns literals, which the caller must not free. Unlisted values share one name, so
// AStatus_getDescription prints the number beside it.
const char* ABinderHost_statusName(binder_status_t status) {
    switch (status) {
        case STATUS_OK: return "ok";
        case STATUS_UNKNOWN_ERROR: return "unknown error";
        case STATUS_NO_MEMORY: return "no memory";
        case STATUS_INVALID_OPERATION: return "invalid operation";
        case STATUS_BAD_VALUE: return "bad value";
        case STATUS_BAD_TYPE: return "bad type";
        case STATUS_NAME_NOT_FOUND: return "name not found";
        case STATUS_PERMISSION_DENIED: return "permission denied";
        case STATUS_NO_INIT: return "no init";
        case STATUS_ALREADY_EXISTS: return "already exists";
        case STATUS_DEAD_OBJECT: return "dead object";
        case STATUS_FAILED_TRANSACTION: return "failed transaction";
        case STATUS_BAD_INDEX: return "bad index";
        case STATUS_NOT_ENOUGH_DATA: return "not enough data";
        case STATUS_WOULD_BLOCK: return "would block";
        case STATUS_TIMED_OUT: return "timed out";
        case STATUS_UNKNOWN_TRANSACTION: return "unknown transaction";
        case STATUS_FDS_NOT_ALLOWED: return "fds not allowed";
        case STATUS_UNEXPECTED_NULL: return "unexpected null";
        default: return "unnamed status";
    }
}

// An unlisted value yields "EX_UNKNOWN" rather than null, so the result can go straight into a
// format string's %s.
const char* ABinderHost_exceptionName(binder_exception_t exception) {
    switch (exception) {
        case EX_NONE: return "EX_NONE";
        case EX_SECURITY: return "EX_SECURITY";
        case EX_BAD_PARCELABLE: return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT: return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER: return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE: return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD: return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION: return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC: return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE: return "EX_PARCELABLE";
        case EX_TRANSACTION_FAILED: return "EX_TRANSACTION_FAILED";
        default: return "EX_UNKNOWN";
    }
}
