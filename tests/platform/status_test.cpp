// Statuses: the named status and exception codes with the device's values and
// readable names, every kind of AStatus as made and as read back from a status
// header, and readable descriptions.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Fixed tables pin the numeric codes and their names; the tests after them build statuses through
// each factory and compare the accessors with an Expected value. expectBothWays makes that
// comparison twice: on the status as made, and on a new one read back from a parcel's status
// header, so a field lost in the header fails even when the factory is right. Both tables also
// drive the factory tests, so a new row is checked for its value, its name and its journey through
// a header. The last test compares live object counts instead of contents.
struct NamedCode {
    int32_t code;
    int32_t value;
    const char* name;
};

// The values are spelled out as literals, some of them relative to INT32_MIN, so that a constant
// that drifts fails here instead of being compared with itself.
const NamedCode kStatuses[] = {
        {STATUS_OK, 0, "ok"},
        {STATUS_UNKNOWN_ERROR, INT32_MIN, "unknown error"},
        {STATUS_NO_MEMORY, -12, "no memory"},
        {STATUS_INVALID_OPERATION, -38, "invalid operation"},
        {STATUS_BAD_VALUE, -22, "bad value"},
        {STATUS_BAD_TYPE, INT32_MIN + 1, "bad type"},
        {STATUS_NAME_NOT_FOUND, -2, "name not found"},
        {STATUS_PERMISSION_DENIED, -1, "permission denied"},
        {STATUS_NO_INIT, -19, "no init"},
        {STATUS_ALREADY_EXISTS, -17, "already exists"},
        {STATUS_DEAD_OBJECT, -32, "dead object"},
        {STATUS_FAILED_TRANSACTION, INT32_MIN + 2, "failed transaction"},
        {STATUS_BAD_INDEX, -75, "bad index"},
        {STATUS_NOT_ENOUGH_DATA, -61, "not enough data"},
        {STATUS_WOULD_BLOCK, -11, "would block"},
        {STATUS_TIMED_OUT, -110, "timed out"},
        {STATUS_UNKNOWN_TRANSACTION, -74, "unknown transaction"},
        {STATUS_FDS_NOT_ALLOWED, INT32_MIN + 7, "fds not allowed"},
        {STATUS_UNEXPECTED_NULL, INT32_MIN + 8, "unexpected null"},
};

// EX_NONE is listed for its value and name only; the factory test skips it because it makes a
// success, not an exception.
const NamedCode kExceptions[] = {
        {EX_NONE, 0, "EX_NONE"},
        {EX_SECURITY, -1, "EX_SECURITY"},
        {EX_BAD_PARCELABLE, -2, "EX_BAD_PARCELABLE"},
        {EX_ILLEGAL_ARGUMENT, -3, "EX_ILLEGAL_ARGUMENT"},
        {EX_NULL_POINTER, -4, "EX_NULL_POINTER"},
        {EX_ILLEGAL_STATE, -5, "EX_ILLEGAL_STATE"},
        {EX_NETWORK_MAIN_THREAD, -6, "EX_NETWORK_MAIN_THREAD"},
        {EX_UNSUPPORTED_OPERATION, -7, "EX_UNSUPPORTED_OPERATION"},
        {EX_SERVICE_SPECIFIC, -8, "EX_SERVICE_SPECIFIC"},
        {EX_PARCELABLE, -9, "EX_PARCELABLE"},
        {EX_TRANSACTION_FAILED, -129, "EX_TRANSACTION_FAILED"},
};

// What every accessor of a status should answer.
struct Expected {
    bool ok;
    binder_exception_t exception;
    // STATUS_OK here does not mean success: an exception such as EX_SECURITY has it too, and only
    // EX_TRANSACTION_FAILED is expected with another value.
    binder_status_t status;
    // Zero is expected for other kinds of status but is also a legal service code, so it says
    // nothing without the exception.
    int32_t serviceSpecific;
    // Empty, not null, when no message was given.
    std::string message;
    // Texts that a readable description contains.
    std::vector<std::string> described;
};

// A fatal assertion leaves only this helper, so the calling test continues after a null status.
void expectStatus(const AStatus* status, const Expected& e) {
    ASSERT_NE(nullptr, status);
    EXPECT_EQ(e.ok, AStatus_isOk(status));
    EXPECT_EQ(e.exception, AStatus_getExceptionCode(status));
    EXPECT_EQ(e.status, AStatus_getStatus(status));
    EXPECT_EQ(e.serviceSpecific, AStatus_getServiceSpecificError(status));
    // Checked first because the next line compares a std::string with this pointer, which must not
    // be null.
    ASSERT_NE(nullptr, AStatus_getMessage(status));
    EXPECT_EQ(e.message, AStatus_getMessage(status));
    std::string description = describe(status);
    for (const std::string& text : e.described) {
        EXPECT_NE(std::string::npos, description.find(text)) << description << " lacks " << text;
    }
}

// Checks the status as made, and as it arrives through a reply's status header.
void expectBothWays(const AStatus* status, const Expected& e) {
    {
        // The inner scope ends this trace before the second pass, so a failure names one pass and
        // not both.
        SCOPED_TRACE("as made");
        expectStatus(status, e);
    }
    SCOPED_TRACE("after a status header");
    OwnedParcel parcel = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(parcel.get(), status));
    // Reading starts at the current position, so the parcel is rewound to the header.
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    AStatus* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), &read));
    // Owned before the checks below, so that the status is deleted whatever they find.
    OwnedStatus owned(read);
    // Bytes left unread would be taken for the first value of the reply that follows a header.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), AParcel_getDataPosition(parcel.get()))
            << "the header was not read whole";
    EXPECT_NE(status, read) << "a read delivers a new status";
    expectStatus(read, e);
}

TEST(StatusCodes, HaveTheDeviceValuesAndReadableNames) {
    std::set<std::string> names;
    for (const NamedCode& c : kStatuses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.code);
        EXPECT_STREQ(c.name, ABinderHost_statusName(c.code));
        names.insert(ABinderHost_statusName(c.code));
    }
    // INT32_MIN + 3 lies in the gap between the named codes INT32_MIN + 2 and INT32_MIN + 7, where
    // a lookup by range would go wrong.
    for (binder_status_t unnamed : {1, -9999, INT32_MAX, INT32_MIN + 3}) {
        SCOPED_TRACE("unnamed " + std::to_string(unnamed));
        const char* name = ABinderHost_statusName(unnamed);
        // Fatal, because a std::string cannot be built from null.
        ASSERT_NE(nullptr, name);
        EXPECT_NE("", std::string(name));
        EXPECT_EQ(0u, names.count(name)) << "an unnamed code borrows the name " << name;
    }
}

TEST(StatusCodes, ExceptionsHaveTheDeviceValuesAndNames) {
    for (const NamedCode& c : kExceptions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.code);
        EXPECT_STREQ(c.name, ABinderHost_exceptionName(c.code));
    }
    ASSERT_NE(nullptr, ABinderHost_exceptionName(-1000));
}

TEST(StatusFromStatus, CarriesEveryNamedCode) {
    for (const NamedCode& c : kStatuses) {
        SCOPED_TRACE(c.name);
        OwnedStatus status(AStatus_fromStatus(c.code));
        // Zero must give a plain success, not a failed transaction that carries the code 0.
        if (c.code == STATUS_OK) {
            expectBothWays(status.get(), {true, EX_NONE, STATUS_OK, 0, "", {}});
        } else {
            // The description needs both name and number: STATUS_BAD_VALUE has to show "bad value"
            // and "-22".
            expectBothWays(status.get(), {false, EX_TRANSACTION_FAILED, c.code, 0, "",
                                          {c.name, std::to_string(c.code)}});
        }
    }
}

TEST(StatusOk, EveryWayToSayOkIsOk) {
    const Expected ok{true, EX_NONE, STATUS_OK, 0, "", {}};
    OwnedStatus fromOk(AStatus_newOk());
    OwnedStatus fromZero(AStatus_fromStatus(STATUS_OK));
    OwnedStatus fromNone(AStatus_fromExceptionCode(EX_NONE));
    expectBothWays(fromOk.get(), ok);
    expectBothWays(fromZero.get(), ok);
    expectBothWays(fromNone.get(), ok);
}

TEST(StatusFromException, CarriesTheExceptionAndItsMessage) {
    // The text ends in a two-byte UTF-8 character, so a header that handles only ASCII is caught.
    const std::string message = "why: \xC3\xBC";
    for (const NamedCode& c : kExceptions) {
        if (c.code == EX_NONE) continue;
        SCOPED_TRACE(c.name);
        // A transaction failure without a transport code is an unknown error.
        binder_status_t transport = c.code == EX_TRANSACTION_FAILED ? STATUS_UNKNOWN_ERROR : STATUS_OK;
        OwnedStatus bare(AStatus_fromExceptionCode(c.code));
        expectBothWays(bare.get(), {false, c.code, transport, 0, "", {c.name}});
        OwnedStatus withMessage(AStatus_fromExceptionCodeWithMessage(c.code, message.c_str()));
        expectBothWays(withMessage.get(), {false, c.code, transport, 0, message, {c.name, message}});
    }
}

TEST(StatusServiceSpecific, CarriesTheCodeAndMessage) {
    // Code 0 is included because a service-specific status is an error even then; the two extremes
    // show that no bits are lost.
    for (int32_t code : {1, -1, 0, 42, INT32_MIN, INT32_MAX}) {
        // The cast gives the list a single element type, as nullptr alone would not deduce to
        // const char*. Null and "" must both come back as an empty message.
        for (const char* message : {static_cast<const char*>(nullptr), "", "bad \xE2\x82\xAC"}) {
            std::string text = message ? message : "";
            SCOPED_TRACE("code " + std::to_string(code) + ", message '" + text + "'");
            OwnedStatus status(AStatus_fromServiceSpecificErrorWithMessage(code, message));
            // An empty text is found in any description, so the last entry tests something only
            // for the third message.
            expectBothWays(status.get(), {false, EX_SERVICE_SPECIFIC, STATUS_OK, code, text,
                                          {"EX_SERVICE_SPECIFIC", std::to_string(code), text}});
        }
    }
    OwnedStatus plain(AStatus_fromServiceSpecificError(-8));
    expectBothWays(plain.get(), {false, EX_SERVICE_SPECIFIC, STATUS_OK, -8, "", {"-8"}});
}

TEST(StatusLife, EveryStatusIsCountedUntilDeleted) {
    LiveCounts before;
    OwnedStatus made(AStatus_fromStatus(STATUS_DEAD_OBJECT));
    OwnedParcel parcel = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(parcel.get(), made.get()));
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    AStatus* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), &read));
    // The two are the one made and the one read; the header inside the parcel is not a live
    // status.
    EXPECT_EQ(before.statuses + 2, ABinderHost_debugLiveStatuses());

    AStatus_delete(read);
    // Deleting null must leave the counts alone, or the final comparison fails.
    AStatus_delete(nullptr);
    made.reset();
    // The snapshot predates the parcel and the status, so both have to go before the counts are
    // compared.
    parcel.reset();
    EXPECT_EQ(before, LiveCounts());
}

}  // namespace
}  // namespace binder_host_test
