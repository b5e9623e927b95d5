/*
 * Checks the conversions between an ErrorStatus, the text a person types or reads, and a binder
 * status object. parseErrorStatus turns text into parts, makeStatus turns parts into a status, and
 * describeStatus turns that into text again. The texts are not symmetric: many spellings are
 * accepted, while one form is written.
 */
#include "status_text.h"

#include <gtest/gtest.h>

namespace transportctl {
namespace {

TEST(ParseErrorStatus, ReadsNamesNumbersExceptionsAndServiceSpecificCodes) {
    struct Case {
        const char* text;
        std::optional<ErrorStatus> parts;
    };
    // Names match without regard to case, with '-', '_' or a space between words, and exceptions
    // also without "EX_". A bare number is a transport status even when it has no name, like
    // -1234. 0xffffffe0 is -32 as an unsigned 32-bit value (2^32 - 32). Refused are the forms of
    // success, the two exceptions that need a code but come without one, and near misses such as
    // "dead-objects".
    const Case cases[] = {
            {"dead-object", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}},
            {"DEAD_OBJECT", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}},
            {"dead object", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}},
            {"-32", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}},
            {"0xffffffe0", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}},
            {"failed-transaction", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION}},
            {"unknown-transaction", ErrorStatus{EX_TRANSACTION_FAILED, STATUS_UNKNOWN_TRANSACTION}},
            {"-1234", ErrorStatus{EX_TRANSACTION_FAILED, -1234}},
            {"EX_SECURITY", ErrorStatus{EX_SECURITY, 0}},
            {"security", ErrorStatus{EX_SECURITY, 0}},
            {"illegal-argument", ErrorStatus{EX_ILLEGAL_ARGUMENT, 0}},
            {"ex_unsupported_operation", ErrorStatus{EX_UNSUPPORTED_OPERATION, 0}},
            {"specific:7", ErrorStatus{EX_SERVICE_SPECIFIC, 7}},
            {"service-specific:-3", ErrorStatus{EX_SERVICE_SPECIFIC, -3}},
            {"SERVICE_SPECIFIC:0x10", ErrorStatus{EX_SERVICE_SPECIFIC, 16}},
            {"0", std::nullopt},
            {"ok", std::nullopt},
            {"EX_NONE", std::nullopt},
            {"EX_TRANSACTION_FAILED", std::nullopt},
            {"EX_SERVICE_SPECIFIC", std::nullopt},
            {"specific:", std::nullopt},
            {"specific:x", std::nullopt},
            {"other:1", std::nullopt},
            {"", std::nullopt},
            {"dead-objects", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<ErrorStatus> parts = parseErrorStatus(c.text, &error);
        EXPECT_EQ(parts, c.parts);
        // The error is filled in exactly when nothing was parsed, so a caller can rely on having a
        // message for each refusal.
        EXPECT_EQ(error.empty(), c.parts.has_value()) << error;
    }
}

// Both directions: the status made from an ErrorStatus carries its parts, and reads as its text.
TEST(StatusText, MadeStatusesCarryTheirPartsAndReadAsNameAndNumber) {
    struct Case {
        ErrorStatus parts;
        std::string text;
    };
    // The message "why" appears for exceptions and service-specific errors but not for transport
    // failures, which are described by name and number alone. An exception shows its own number,
    // so EX_SECURITY reads -1 although its code is 0.
    const Case cases[] = {
            {{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT}, "dead object (-32)"},
            {{EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION},
             "failed transaction (-2147483646)"},
            {{EX_TRANSACTION_FAILED, -1234}, "unnamed status (-1234)"},
            {{EX_SERVICE_SPECIFIC, 7}, "service-specific error 7: why"},
            {{EX_SECURITY, 0}, "EX_SECURITY (-1): why"},
            {{EX_ILLEGAL_STATE, 0}, "EX_ILLEGAL_STATE (-5): why"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ndk::ScopedStatus status = makeStatus(c.parts, "why");
        EXPECT_FALSE(AStatus_isOk(status.get()));
        EXPECT_EQ(AStatus_getExceptionCode(status.get()), c.parts.exception);
        // The code is compared only through the getter that belongs to the exception. For
        // EX_SECURITY and EX_ILLEGAL_STATE the code is 0 and there is nothing further to compare.
        if (c.parts.exception == EX_TRANSACTION_FAILED) {
            EXPECT_EQ(AStatus_getStatus(status.get()), c.parts.code);
        }
        if (c.parts.exception == EX_SERVICE_SPECIFIC) {
            EXPECT_EQ(AStatus_getServiceSpecificError(status.get()), c.parts.code);
        }
        EXPECT_EQ(describeStatus(status.get()), c.text);
    }
    ndk::ScopedStatus ok(AStatus_newOk());
    EXPECT_EQ(describeStatus(ok.get()), "ok");
    // Describes a bare transport code without a status object around it, in the same form of name
    // and number.
    EXPECT_EQ(describeTransportCode(STATUS_UNKNOWN_TRANSACTION), "unknown transaction (-74)");
}

}  // namespace
}  // namespace transportctl
