// Parcels that end too early or hold malformed values: every read fails with a status,
// leaves its destination and the read position as they were, and never asks an
// allocator for more than the parcel holds. Bytes after the last value are ignored.
//
// The parcels are written word by word: a count or a kind where the encoding puts one,
// followed by fewer or other bytes than it announces.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Feeds hand-written parcels to the runtime's readers and checks that a refused read has no side
// effects. Two tables pair a way of filling a parcel with a small reader function; expectRefused
// fills a fresh parcel, rewinds it, runs the reader and compares the outcome. The tables differ in
// the expected status: data that runs out, or data that is present but contradicts itself. A last
// test reads good values with junk behind them. Scalar destinations start from this constant,
// which no table puts into a parcel, so a changed destination shows.
constexpr int32_t kSentinel = 0x5a5a5a5a;

// One read of one kind of value, into a destination that starts out recognisable.
// Returns the read's status; `untouched` tells whether the destination (and the
// allocator) were left alone.
using Read = std::function<binder_status_t(const AParcel*, bool* untouched)>;

binder_status_t readInt32(const AParcel* p, bool* untouched) {
    int32_t v = kSentinel;
    binder_status_t st = AParcel_readInt32(p, &v);
    *untouched = v == kSentinel;
    return st;
}
binder_status_t readUint32(const AParcel* p, bool* untouched) {
    uint32_t v = kSentinel;
    binder_status_t st = AParcel_readUint32(p, &v);
    *untouched = v == uint32_t(kSentinel);
    return st;
}
binder_status_t readInt64(const AParcel* p, bool* untouched) {
    // Widens to 0x000000005a5a5a5a, so storing just the low half of a cut-off value would still
    // show as a change.
    int64_t v = kSentinel;
    binder_status_t st = AParcel_readInt64(p, &v);
    *untouched = v == kSentinel;
    return st;
}
binder_status_t readByteArray(const AParcel* p, bool* untouched) {
    // The sink's allocator records the length before doing anything else, so an empty `requested`
    // proves that it was not called at all, not merely that it got no bytes.
    ByteArraySink sink;
    binder_status_t st = AParcel_readByteArray(p, &sink, byteArraySinkAllocator);
    *untouched = sink.requested.empty();
    return st;
}
binder_status_t readString(const AParcel* p, bool* untouched) {
    StringSink sink;
    binder_status_t st = AParcel_readString(p, &sink, stringSinkAllocator);
    *untouched = sink.requested.empty();
    return st;
}
binder_status_t readBinder(const AParcel* p, bool* untouched) {
    // A made-up address that is compared but not dereferenced. A null start could not tell "left
    // alone" from "set to null".
    auto* sentinel = reinterpret_cast<AIBinder*>(uintptr_t(0x5a5a5a50));
    AIBinder* binder = sentinel;
    binder_status_t st = AParcel_readStrongBinder(p, &binder);
    *untouched = binder == sentinel;
    // Releases the reference a successful read delivers. The comparison has to come first:
    // releasing the made-up address would touch memory that is no binder.
    if (!*untouched) AIBinder_decStrong(binder);
    return st;
}
binder_status_t readStatus(const AParcel* p, bool* untouched) {
    auto* sentinel = reinterpret_cast<AStatus*>(uintptr_t(0x5a5a5a50));
    AStatus* status = sentinel;
    binder_status_t st = AParcel_readStatusHeader(p, &status);
    *untouched = status == sentinel;
    // A successful read hands over a status to delete; the made-up pointer must not reach
    // AStatus_delete.
    if (!*untouched) AStatus_delete(status);
    return st;
}

struct Case {
    const char* name;
    std::function<void(AParcel*)> fill;
    Read read;
};

// Runs one row. The parcel is new for each call, so position 0 after the read means that even a
// count that could be read was given back: with a count of 5 and 4 bytes behind it, the position
// must not stay at 4.
void expectRefused(const Case& c, binder_status_t expected) {
    SCOPED_TRACE(c.name);
    OwnedParcel parcel = newParcel();
    c.fill(parcel.get());
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    // Starts as false, so the check below passes only if the reader has set it.
    bool untouched = false;
    EXPECT_EQ(expected, c.read(parcel.get(), &untouched));
    EXPECT_TRUE(untouched) << "a failed read changed its destination or sized a buffer";
    EXPECT_EQ(0, AParcel_getDataPosition(parcel.get())) << "a failed read consumed data";
}

auto words(std::initializer_list<int32_t> w) {
    // Copies the list into a vector because the array behind an initializer_list dies with the
    // full expression, while the returned function is kept in the table and runs later.
    return [v = std::vector<int32_t>(w)](AParcel* p) {
        for (int32_t x : v) AParcel_writeInt32(p, x);
    };
}

auto countThenBytes(int32_t count, std::string bytes) {
    // Captures by value for the same reason. The count is written as given, whatever the length of
    // `bytes`; the bytes themselves are padded with zeros to whole words.
    return [=](AParcel* p) {
        AParcel_writeInt32(p, count);
        appendRawBytes(p, bytes);
    };
}

TEST(ParcelBounds, ReadsPastTheEndFailWithNotEnoughData) {
    // The counts sit at the edges: 5 is one byte more than is there, and INT32_MAX would overflow
    // a 32-bit sum as soon as a terminator or padding is added. A string of 4 needs 5 bytes with
    // its terminator, so "abcd" alone is too short. 0x64636261 is "abcd" as a little-endian word,
    // 4 bytes of a message announced as 100.
    const Case cases[] = {
            {"int32 from an empty parcel", words({}), readInt32},
            {"uint32 from an empty parcel", words({}), readUint32},
            {"int64 from four bytes", words({1}), readInt64},
            {"byte array count from an empty parcel", words({}), readByteArray},
            {"byte array of 1000 with 4 bytes behind it", countThenBytes(1000, "abcd"), readByteArray},
            {"byte array of 5 with 4 bytes behind it", countThenBytes(5, "abcd"), readByteArray},
            {"byte array of INT32_MAX with 4 bytes behind it", countThenBytes(INT32_MAX, "abcd"),
             readByteArray},
            {"byte array of 1 with nothing behind it", words({1}), readByteArray},
            {"string count from an empty parcel", words({}), readString},
            {"string of 1000 with 4 bytes behind it", countThenBytes(1000, "abcd"), readString},
            {"string of INT32_MAX with 4 bytes behind it", countThenBytes(INT32_MAX, "abcd"),
             readString},
            {"string of 4 without room for its terminator", countThenBytes(4, "abcd"), readString},
            {"binder record cut in half", words({1}), readBinder},
            {"status header with an exception alone", words({EX_ILLEGAL_STATE}), readStatus},
            {"status header whose message is cut short", words({EX_ILLEGAL_ARGUMENT, 100, 0x64636261}),
             readStatus},
            {"status header without its code",
             [](AParcel* p) {
                 // This exception carries a service-specific code after its message. Exception and
                 // message are complete here, so the code is the one thing that runs out.
                 AParcel_writeInt32(p, EX_SERVICE_SPECIFIC);
                 AParcel_writeString(p, "why", 3);
             },
             readStatus},
    };
    for (const Case& c : cases) expectRefused(c, STATUS_NOT_ENOUGH_DATA);
}

TEST(ParcelBounds, MalformedValuesFailWithBadValue) {
    // Enough data follows the bad value, so a length check alone cannot explain the failure. -1 is
    // the null marker, hence -2 as the nearest invalid count. 0xC3 opens a two-byte character that
    // 0x28 cannot continue. For "abcdefgh" with a count of 4, the terminator's place holds 'e'.
    const Case cases[] = {
            {"byte array of -2", words({-2, 0}), readByteArray},
            {"byte array of INT32_MIN", words({INT32_MIN, 0}), readByteArray},
            {"string of -2", words({-2, 0}), readString},
            {"string that is not UTF-8", countThenBytes(2, std::string("\xC3\x28\0", 3)), readString},
            {"string without its terminator", countThenBytes(4, "abcdefgh"), readString},
            {"binder record of an unknown kind naming a binder the parcel holds",
             [](AParcel* p) {
                 // Static because the parcel keeps the binder alive after this function returns;
                 // the binder reports its destruction to the probe when the parcel is deleted.
                 static Probe probe;
                 // Kind 2 with index 0. The binder written next makes the parcel hold one, which
                 // leaves the kind as the only thing wrong.
                 appendWords(p, {2, 0});
                 AParcel_writeStrongBinder(p, newProbeBinder(probe).get());
             },
             readBinder},
            {"binder record naming a binder the parcel lacks", words({1, 0}), readBinder},
            {"binder record of null kind with an index", words({0, 1}), readBinder},
            {"failed transaction without a failure",
             [](AParcel* p) {
                 // A complete header that contradicts itself: the exception says the transaction
                 // failed, the status behind the message says it did not.
                 AParcel_writeInt32(p, EX_TRANSACTION_FAILED);
                 AParcel_writeString(p, "", 0);
                 AParcel_writeInt32(p, STATUS_OK);
             },
             readStatus},
    };
    for (const Case& c : cases) expectRefused(c, STATUS_BAD_VALUE);
}

TEST(ParcelBounds, BytesAfterTheLastValueAreIgnored) {
    OwnedStatus ok(AStatus_newOk());
    OwnedParcel parcel = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(parcel.get(), ok.get()));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), 42));
    // As a count, none of these words would be accepted here: two are negative and not -1, and
    // 1000 reaches past the end. Reading the two good values must not look at them.
    appendWords(parcel.get(), {-2, 1000, INT32_MIN});
    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));

    AStatus* status = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), &status));
    // Takes ownership before the next ASSERT, which would return from the test and leak the
    // status.
    OwnedStatus owned(status);
    int32_t value = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &value));
    EXPECT_TRUE(AStatus_isOk(status));
    EXPECT_EQ(42, value);
}

}  // namespace
}  // namespace binder_host_test
