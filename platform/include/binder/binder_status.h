// Statuses of the binder platform: transport status codes, exception codes and the
// AStatus object that carries a method's result across a transaction.
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BINDER_EXPORT __attribute__((visibility("default")))
#else
#define BINDER_EXPORT
#endif

// Low-level status of a platform operation or a transaction.
enum {
    STATUS_OK = 0,
    STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
    STATUS_NO_MEMORY = -ENOMEM,
    STATUS_INVALID_OPERATION = -ENOSYS,
    STATUS_BAD_VALUE = -EINVAL,
    STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
    STATUS_NAME_NOT_FOUND = -ENOENT,
    STATUS_PERMISSION_DENIED = -EPERM,
    STATUS_NO_INIT = -ENODEV,
    STATUS_ALREADY_EXISTS = -EEXIST,
    STATUS_DEAD_OBJECT = -EPIPE,
    STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
    STATUS_BAD_INDEX = -EOVERFLOW,
    STATUS_NOT_ENOUGH_DATA = -ENODATA,
    STATUS_WOULD_BLOCK = -EWOULDBLOCK,
    STATUS_TIMED_OUT = -ETIMEDOUT,
    STATUS_UNKNOWN_TRANSACTION = -EBADMSG,
    STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
    STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};
typedef int32_t binder_status_t;

// High-level exception of a method, carried in a reply's status header.
enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_TRANSACTION_FAILED = -129,
};
typedef int32_t binder_exception_t;

struct AStatus;
typedef struct AStatus AStatus;

// Every constructor returns a new status that the caller owns and frees with
// AStatus_delete. All functions are safe to call from any thread.
BINDER_EXPORT AStatus* AStatus_newOk(void);
BINDER_EXPORT AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
BINDER_EXPORT AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                                            const char* message);
BINDER_EXPORT AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
BINDER_EXPORT AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                                   const char* message);
// STATUS_OK gives an OK status; any other code a status of EX_TRANSACTION_FAILED.
BINDER_EXPORT AStatus* AStatus_fromStatus(binder_status_t status);

BINDER_EXPORT bool AStatus_isOk(const AStatus* status);
BINDER_EXPORT binder_exception_t AStatus_getExceptionCode(const AStatus* status);
// The service-specific code, 0 unless the exception is EX_SERVICE_SPECIFIC.
BINDER_EXPORT int32_t AStatus_getServiceSpecificError(const AStatus* status);
// The transport code, STATUS_OK unless the exception is EX_TRANSACTION_FAILED.
BINDER_EXPORT binder_status_t AStatus_getStatus(const AStatus* status);
// The message, never null; empty when there is none. Lives as long as the status.
BINDER_EXPORT const char* AStatus_getMessage(const AStatus* status);
// A readable description; free it with AStatus_deleteDescription.
BINDER_EXPORT const char* AStatus_getDescription(const AStatus* status);
BINDER_EXPORT void AStatus_deleteDescription(const char* description);
// Null does nothing.
BINDER_EXPORT void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}  // extern "C"
#endif
