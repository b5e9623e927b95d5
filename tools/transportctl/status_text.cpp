/*
 * Converts method statuses between three forms: the runtime's AStatus, the plain ErrorStatus and
 * text for people. Describing goes from AStatus through ErrorStatus to text, and parsing goes from
 * text back to ErrorStatus, from which a new AStatus can be made. Names come from the runtime in
 * both directions, and the parser brings typed text and runtime names to one spelling before
 * comparing them.
 */
#include "status_text.h"

#include <binder_host/binder_host.h>

#include <array>

#include "command_line.h"

namespace transportctl {
namespace {

// Only these codes can be given by name; parseErrorStatus accepts other non-zero codes as numbers.
constexpr std::array kTransportCodes = {
        STATUS_UNKNOWN_ERROR,      STATUS_NO_MEMORY,
        STATUS_INVALID_OPERATION,  STATUS_BAD_VALUE,
        STATUS_BAD_TYPE,           STATUS_NAME_NOT_FOUND,
        STATUS_PERMISSION_DENIED,  STATUS_NO_INIT,
        STATUS_ALREADY_EXISTS,     STATUS_DEAD_OBJECT,
        STATUS_FAILED_TRANSACTION, STATUS_BAD_INDEX,
        STATUS_NOT_ENOUGH_DATA,    STATUS_WOULD_BLOCK,
        STATUS_TIMED_OUT,          STATUS_UNKNOWN_TRANSACTION,
        STATUS_FDS_NOT_ALLOWED,    STATUS_UNEXPECTED_NULL,
};

// The exceptions a status can carry without a code of its own.
constexpr std::array kPlainExceptions = {
        EX_SECURITY,      EX_BAD_PARCELABLE,      EX_ILLEGAL_ARGUMENT,      EX_NULL_POINTER,
        EX_ILLEGAL_STATE, EX_NETWORK_MAIN_THREAD, EX_UNSUPPORTED_OPERATION, EX_PARCELABLE,
};

// Lower case with '-' between words and without the "ex-" of exception names, so that
// "EX_ILLEGAL_STATE", "illegal state" and "Illegal-State" compare equal.
std::string normalised(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '_' || c == ' ') c = '-';
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    // The prefix is looked for after the conversion, so one test covers "EX_", "ex-" and "Ex ".
    // "EX_NULL_POINTER" becomes "ex-null-pointer" and then "null-pointer".
    if (out.starts_with("ex-")) out.erase(0, 3);
    return out;
}

std::optional<int32_t> serviceSpecificCode(std::string_view text) {
    for (std::string_view prefix : {"specific:", "service-specific:"}) {
        if (text.starts_with(prefix)) return parseInt32(text.substr(prefix.size()));
    }
    return std::nullopt;
}

}  // namespace

std::string describeTransportCode(binder_status_t code) {
    return std::string(ABinderHost_statusName(code)) + " (" + std::to_string(code) + ")";
}

std::string describeErrorStatus(const ErrorStatus& parts) {
    switch (parts.exception) {
        case EX_NONE: return "ok";
        case EX_TRANSACTION_FAILED: return describeTransportCode(parts.code);
        case EX_SERVICE_SPECIFIC: return "service-specific error " + std::to_string(parts.code);
        default:
            return std::string(ABinderHost_exceptionName(parts.exception)) + " (" +
                   std::to_string(parts.exception) + ")";
    }
}

ErrorStatus errorStatusOf(const AStatus* status) {
    const binder_exception_t exception = AStatus_getExceptionCode(status);
    // The code stays 0 for exceptions that have none, so two such statuses compare equal whenever
    // their exceptions do.
    ErrorStatus parts{exception, 0};
    if (exception == EX_TRANSACTION_FAILED) parts.code = AStatus_getStatus(status);
    if (exception == EX_SERVICE_SPECIFIC) parts.code = AStatus_getServiceSpecificError(status);
    return parts;
}

std::string describeStatus(const AStatus* status) {
    const ErrorStatus parts = errorStatusOf(status);
    std::string text = describeErrorStatus(parts);
    const char* message = AStatus_getMessage(status);
    // A service-specific error 7 with the message "busy" reads "service-specific error 7: busy";
    // an empty message adds nothing, not even the colon.
    if (parts.exception != EX_NONE && message[0] != '\0') text += std::string(": ") + message;
    return text;
}

std::optional<ErrorStatus> parseErrorStatus(std::string_view text, std::string* error) {
    const std::string name = normalised(text);
    // A colon commits the text to the service-specific form, so a bad number after it is an error
    // and is never tried as a name. Because the text is already normalised, "Service_Specific:7"
    // is accepted too.
    if (name.find(':') != std::string::npos) {
        if (auto code = serviceSpecificCode(name)) return ErrorStatus{EX_SERVICE_SPECIFIC, *code};
        *error = "'" + std::string(text) + "' is not specific:N with a 32-bit N";
        return std::nullopt;
    }
    // Numbers are tried before names, and a number always means a transport code, never an
    // exception.
    if (auto code = parseInt32(name)) {
        if (*code == STATUS_OK) {
            *error = "0 is success, not an error status";
            return std::nullopt;
        }
        return ErrorStatus{EX_TRANSACTION_FAILED, *code};
    }
    for (binder_status_t code : kTransportCodes) {
        // The runtime's name is normalised as well: "dead object" becomes "dead-object" and so
        // matches a typed "DEAD_OBJECT". Transport names are searched before exception names.
        if (name == normalised(ABinderHost_statusName(code))) {
            return ErrorStatus{EX_TRANSACTION_FAILED, code};
        }
    }
    for (binder_exception_t exception : kPlainExceptions) {
        if (name == normalised(ABinderHost_exceptionName(exception))) {
            return ErrorStatus{exception, 0};
        }
    }
    *error = "unknown status '" + std::string(text) +
             "' (try dead-object, failed-transaction, -32, EX_SECURITY or specific:7)";
    return std::nullopt;
}

ndk::ScopedStatus makeStatus(const ErrorStatus& parts, const char* message) {
    switch (parts.exception) {
        // The ScopedStatus takes ownership of the new AStatus and deletes it. This form has no
        // place for `message`, which is dropped.
        case EX_TRANSACTION_FAILED: return ndk::ScopedStatus(AStatus_fromStatus(parts.code));
        case EX_SERVICE_SPECIFIC:
            return ndk::ScopedStatus(
                    AStatus_fromServiceSpecificErrorWithMessage(parts.code, message));
        default:
            return ndk::ScopedStatus(
                    AStatus_fromExceptionCodeWithMessage(parts.exception, message));
    }
}

}  // namespace transportctl
