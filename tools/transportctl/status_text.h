// Statuses as a person reads and writes them: "dead object (-32)",
// "service-specific error 7", "EX_SECURITY (-1)".
//
// Pure functions over the runtime's status names; safe to call from any thread.
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_status.h>

#include <optional>
#include <string>
#include <string_view>

namespace transportctl {

// A method status that is not OK, as the service would return it. A plain value.
struct ErrorStatus {
    // EX_TRANSACTION_FAILED with a transport code, EX_SERVICE_SPECIFIC with the
    // service's code, or another exception (code unused).
    binder_exception_t exception = EX_TRANSACTION_FAILED;
    int32_t code = 0;

    bool operator==(const ErrorStatus&) const = default;
};

// A transport code: "dead object (-32)".
std::string describeTransportCode(binder_status_t code);
// "dead object (-32)", "service-specific error 7", "EX_SECURITY (-1)"; "ok" for OK.
std::string describeErrorStatus(const ErrorStatus& parts);
// The parts of `status`, without its message: EX_NONE with code 0 for OK.
ErrorStatus errorStatusOf(const AStatus* status);
// describeErrorStatus of the status, then ": " and its message when it has one.
std::string describeStatus(const AStatus* status);

// A status from what a person typed, case-insensitively, with '-', '_' or ' ' between
// words: a transport status by name ("dead-object") or number ("-32"), an exception
// by name ("EX_SECURITY", "security"), or "specific:N" (also "service-specific:N").
// OK, EX_NONE and the exceptions that need a code (EX_TRANSACTION_FAILED,
// EX_SERVICE_SPECIFIC written without one) are refused. On failure `*error` says why.
std::optional<ErrorStatus> parseErrorStatus(std::string_view text, std::string* error);

// A new status for `parts`; exceptions other than a transaction failure carry `message`.
ndk::ScopedStatus makeStatus(const ErrorStatus& parts, const char* message);

}  // namespace transportctl
