/*
 * Builds one line from a status by its exception kind: transport failures and plain exceptions
 * give a name and number, service-specific errors only their number, and a message, if present,
 * follows after a colon.
 */
#include "status_text.h"

#include <binder_host/binder_host.h>

std::string describeStatus(const AStatus* status) {
    if (AStatus_isOk(status)) return "ok";
    const binder_exception_t exception = AStatus_getExceptionCode(status);
    std::string text;
    if (exception == EX_TRANSACTION_FAILED) {
        // A transport status: the call did not reach the service, or its answer did
        // not come back.
        const binder_status_t transport = AStatus_getStatus(status);
        text = std::string(ABinderHost_statusName(transport)) + " (" + std::to_string(transport) +
               ")";
    } else if (exception == EX_SERVICE_SPECIFIC) {
        text = "service-specific error " + std::to_string(AStatus_getServiceSpecificError(status));
    } else {
        text = std::string(ABinderHost_exceptionName(exception)) + " (" +
               std::to_string(exception) + ")";
    }
    // Null is checked first, since appending a null pointer to a string is undefined; an empty
    // message would leave a dangling colon.
    const char* message = AStatus_getMessage(status);
    if (message != nullptr && *message != '\0') text += std::string(": ") + message;
    return text;
}
