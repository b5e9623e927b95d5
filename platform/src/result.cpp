/*
 * Maps errno values to platform statuses and keeps, in thread-local storage, the outcome of each
 * thread's latest recorded setup step for the C entry point at the end to report.
 */
#include "result.h"

#include <binder_host/binder_host.h>

#include <cerrno>
#include <cstring>

namespace binder_host {
namespace {

thread_local Result tLastSetup;

}  // namespace

binder_status_t statusOfErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return STATUS_PERMISSION_DENIED;
        case ENOENT:
        case ECONNREFUSED:
            return STATUS_NAME_NOT_FOUND;
        case EEXIST:
        case EADDRINUSE:
            return STATUS_ALREADY_EXISTS;
        case ENOMEM:
        case ENOBUFS:
            return STATUS_NO_MEMORY;
        case EINVAL:
        case ENAMETOOLONG:
        case ENOTDIR:
            return STATUS_INVALID_OPERATION;
        case EWOULDBLOCK:
            return STATUS_WOULD_BLOCK;
        case ETIMEDOUT:
            return STATUS_TIMED_OUT;
        case EPIPE:
        case ECONNRESET:
            return STATUS_DEAD_OBJECT;
        default:
            return STATUS_UNKNOWN_ERROR;
    }
}

Result Result::ofErrno(const std::string& call) {
    // Read first, because building the string below may itself change errno. ENOENT from a call
    // "open(x)" gives STATUS_NAME_NOT_FOUND and "open(x): No such file or directory".
    const int error = errno;
    return failure(statusOfErrno(error), call + ": " + strerror(error));
}

void recordSetupResult(const Result& result) { tLastSetup = result; }

const Result& lastSetupResult() { return tLastSetup; }

}  // namespace binder_host

binder_status_t ABinderHost_getLastSetupFailure(const char** reason) {
    const binder_host::Result& last = binder_host::lastSetupResult();
    // The pointer leads into this thread's stored Result, so it holds only until the thread
    // records another one; after a success it is an empty string.
    if (reason) *reason = last.reason().c_str();
    return last.status();
}
