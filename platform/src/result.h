// The one shape of a fallible step inside the runtime: a Result carries the platform's
// status and, on failure, one line that names the step and why it failed, as a person
// reads it ("bind(/run/user/1000/pelk-binder/.tmp-12-0): Address already in use").
//
// Callers must look at it. A binder_status_t alone is returned only where the
// platform's own contract returns one (a transaction, a parcel operation), and a bool
// only for a question (found or not, the session goes on or not). A plain value.
#pragma once

#include <binder/binder_status.h>

#include <string>
#include <utility>

namespace binder_host {

class [[nodiscard]] Result {
public:
    Result() = default;  // success
    static Result failure(binder_status_t status, std::string reason) {
        return Result(status, std::move(reason));
    }
    // `call` failed with the current errno: its status and "call: strerror(errno)".
    static Result ofErrno(const std::string& call);
    // What a peer sent breaks the protocol: `reason` says how.
    static Result violation(std::string reason) { return failure(STATUS_BAD_VALUE, std::move(reason)); }

    bool ok() const { return status_ == STATUS_OK; }
    binder_status_t status() const { return status_; }
    // Empty on success.
    const std::string& reason() const { return reason_; }

private:
    Result(binder_status_t status, std::string reason) : status_(status), reason_(std::move(reason)) {}

    binder_status_t status_ = STATUS_OK;
    std::string reason_;
};

// The platform status closest to an errno value. Never STATUS_BAD_VALUE, which the
// runtime keeps for what a caller passed (a name that cannot be used, for instance).
binder_status_t statusOfErrno(int error);

// The calling thread's last setup step (publishing, looking up, the service
// directory), for ABinderHost_getLastSetupFailure: each such step records its Result.
void recordSetupResult(const Result& result);
const Result& lastSetupResult();

}  // namespace binder_host
