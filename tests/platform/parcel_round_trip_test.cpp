// Parcels: every kind of value written and read back in order, what the allocators
// are asked for, writes that are refused, strong binders' references, and the data
// position.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Writes values through the parcel's C interface, rewinds, and reads them back in the same order,
// checking contents, allocator requests and the final position. Reading follows the order of
// writing because the tests find a value only by where the previous read stopped. Variable-length
// values are therefore followed by this marker, which comes out wrong if a read stops too early or
// too late. Other tests check that refused writes add nothing, that a refused read can be
// repeated, and that binder references are counted exactly.
constexpr int32_t kMarker = 0x7eadbeef;

// Reads start from the beginning, whichever position writing left.
void rewind(AParcel* parcel) { ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel, 0)); }

// Call it right after reading the field under test. If five bytes padded to eight were read as
// five, the marker would be taken from inside the padding; the comparison with the size then shows
// that nothing is left over.
void expectMarkerThenEnd(const AParcel* parcel) {
    int32_t marker = 0;
    EXPECT_EQ(STATUS_OK, AParcel_readInt32(parcel, &marker));
    EXPECT_EQ(kMarker, marker) << "the value after the field is read from the wrong place";
    EXPECT_EQ(AParcel_getDataSize(parcel), AParcel_getDataPosition(parcel));
}

TEST(ParcelRoundTrip, FixedWidthValuesComeBackInOrder) {
    struct Row {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
    };
    // The extremes show lost or wrongly extended sign bits: -1 and UINT32_MAX have the same 32
    // bits but must come back as different numbers. The last row has different bytes throughout
    // each value, so swapped bytes or swapped halves of the 64-bit value would show.
    const Row rows[] = {
            {0, 0, 0},
            {1, 1, 1},
            {-1, UINT32_MAX, -1},
            {INT32_MIN, 0x80000000u, INT64_MIN},
            {INT32_MAX, 0x7fffffffu, INT64_MAX},
            {0x12345678, 0xfedcba98u, int64_t(0x0123456789abcdefLL)},
    };
    OwnedParcel parcel = newParcel();
    for (const Row& row : rows) {
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), row.i32));
        ASSERT_EQ(STATUS_OK, AParcel_writeUint32(parcel.get(), row.u32));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt64(parcel.get(), row.i64));
    }
    rewind(parcel.get());
    for (const Row& row : rows) {
        SCOPED_TRACE("row " + std::to_string(row.i32));
        int32_t i32 = 0;
        uint32_t u32 = 0;
        int64_t i64 = 0;
        ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &i32));
        ASSERT_EQ(STATUS_OK, AParcel_readUint32(parcel.get(), &u32));
        ASSERT_EQ(STATUS_OK, AParcel_readInt64(parcel.get(), &i64));
        EXPECT_EQ(row.i32, i32);
        EXPECT_EQ(row.u32, u32);
        EXPECT_EQ(row.i64, i64);
    }
    // Catches a write that adds more than its read takes, even where the values happen to agree.
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), AParcel_getDataPosition(parcel.get()));
}

TEST(ParcelRoundTrip, ByteArraysOfEveryLengthAndNull) {
    struct Case {
        const char* name;
        bool isNull;
        std::vector<int8_t> bytes;
    };
    std::vector<int8_t> large(1021);
    // The cast keeps the low eight bits, so i = 37 gives 259 and is stored as 3. As 7 is odd, 256
    // neighbouring elements all differ, and a shifted copy does not match.
    for (size_t i = 0; i < large.size(); ++i) large[i] = int8_t(i * 7);
    // The lengths fall on both sides of a four-byte word. 1021 is 255 words and one byte, which
    // leaves three bytes of padding at the end.
    const Case cases[] = {
            {"null", true, {}},
            {"empty", false, {}},
            {"one byte", false, {-1}},
            {"two bytes", false, {0, 1}},
            {"three bytes", false, {1, 2, 3}},
            {"four bytes", false, {1, 2, 3, 4}},
            {"five bytes", false, {5, 4, 3, 2, 1}},
            {"seven bytes with extremes", false, {-128, 127, 0, -1, 1, 2, 3}},
            {"1021 bytes", false, large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedParcel parcel = newParcel();
        // Null is the pair of a null pointer and -1. An empty vector's data() may be null as well,
        // so with length 0 the length has to decide that the array is empty and not null.
        ASSERT_EQ(STATUS_OK, c.isNull ? AParcel_writeByteArray(parcel.get(), nullptr, -1)
                                      : AParcel_writeByteArray(parcel.get(), c.bytes.data(),
                                                               int32_t(c.bytes.size())));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kMarker));
        rewind(parcel.get());

        ByteArraySink sink;
        ASSERT_EQ(STATUS_OK, AParcel_readByteArray(parcel.get(), &sink, byteArraySinkAllocator));
        // Comparing whole vectors checks the number of calls too: the allocator must be asked
        // exactly once, with -1 for null and with the byte count otherwise.
        EXPECT_EQ(std::vector<int32_t>{c.isNull ? -1 : int32_t(c.bytes.size())}, sink.requested);
        EXPECT_EQ(c.isNull, sink.isNull);
        EXPECT_EQ(c.bytes, sink.bytes);
        expectMarkerThenEnd(parcel.get());
    }
}

TEST(ParcelRoundTrip, StringsOfUtf8TextAndNull) {
    struct Case {
        const char* name;
        bool isNull;
        std::string text;
    };
    // Lengths are in bytes, not characters: "caf\xC3\xA9" is four characters and five bytes. The
    // text with an embedded zero is built with an explicit length, since the constructor without
    // one would stop after "a".
    const Case cases[] = {
            {"null", true, ""},
            {"empty", false, ""},
            {"ascii", false, "abc"},
            {"four bytes, terminator in the next word", false, "abcd"},
            {"two-byte character", false, "caf\xC3\xA9"},
            {"three-byte character", false, "\xE2\x82\xAC 10"},
            {"four-byte character", false, "\xF0\x9F\x98\x80"},
            {"highest code point", false, "\xF4\x8F\xBF\xBF"},
            {"embedded zero", false, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedParcel parcel = newParcel();
        ASSERT_EQ(STATUS_OK, c.isNull ? AParcel_writeString(parcel.get(), nullptr, -1)
                                      : AParcel_writeString(parcel.get(), c.text.data(),
                                                            int32_t(c.text.size())));
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kMarker));
        rewind(parcel.get());

        StringSink sink;
        ASSERT_EQ(STATUS_OK, AParcel_readString(parcel.get(), &sink, stringSinkAllocator));
        // "abc" asks for 4, the empty string for 1 and null for -1, so empty and null stay
        // distinct.
        EXPECT_EQ(std::vector<int32_t>{c.isNull ? -1 : int32_t(c.text.size() + 1)}, sink.requested)
                << "the allocator is asked for the text and its terminator";
        EXPECT_EQ(c.isNull, sink.isNull);
        // text() drops the last character, the terminator, and gives "" when nothing was stored,
        // which is why the null row carries an empty text.
        EXPECT_EQ(c.text, sink.text());
        // For null the sink holds no characters, and back() on an empty vector is undefined.
        // Otherwise the sink was filled with 'Z', so a zero at the end must come from the read.
        if (!c.isNull) {
            EXPECT_EQ('\0', sink.chars.back()) << "the terminator is written";
        }
        expectMarkerThenEnd(parcel.get());
    }
}

TEST(ParcelWrite, RefusesTextThatIsNotUtf8AndWritesNothing) {
    // Both overlong rows spell '/' with more bytes than it needs. ED A0 80 would be U+D800, and F4
    // 90 80 80 would be U+110000, one past the highest code point that the round trip accepts. The
    // truncated row lacks the third byte of its last character.
    const std::pair<const char*, std::string> cases[] = {
            {"lone continuation byte", "\x80"},
            {"bad continuation byte", "\xC3\x28"},
            {"overlong encoding", "\xC0\xAF"},
            {"overlong three-byte encoding", "\xE0\x80\xAF"},
            {"surrogate", "\xED\xA0\x80"},
            {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
            {"truncated at the end", "ab\xE2\x82"},
            {"byte never used", "\xFF"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        OwnedParcel parcel = newParcel();
        // Gives the parcel four bytes to keep. A size still at 4 after the refusal shows that
        // neither a count nor part of the text was left behind.
        ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), kMarker));
        EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeString(parcel.get(), text.data(), int32_t(text.size())));
        EXPECT_EQ(4, AParcel_getDataSize(parcel.get()));
    }
}

TEST(ParcelWrite, RefusesInconsistentLengthsAndWritesNothing) {
    const int8_t bytes[] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        // A plain function pointer, to which the lambdas below convert because they capture
        // nothing; the array therefore arrives as a parameter.
        binder_status_t (*write)(AParcel*, const int8_t*);
        binder_status_t expected;
    };
    // A null pointer is accepted with -1, so a length of 3 or 4 contradicts it. With real data, -2
    // is refused for the length itself.
    const Case cases[] = {
            {"null string with a length",
             [](AParcel* p, const int8_t*) { return AParcel_writeString(p, nullptr, 3); },
             STATUS_UNEXPECTED_NULL},
            {"string with a negative length",
             [](AParcel* p, const int8_t*) { return AParcel_writeString(p, "abc", -2); },
             STATUS_BAD_VALUE},
            {"null array with a length",
             [](AParcel* p, const int8_t*) { return AParcel_writeByteArray(p, nullptr, 4); },
             STATUS_UNEXPECTED_NULL},
            {"array with a negative length",
             [](AParcel* p, const int8_t* b) { return AParcel_writeByteArray(p, b, -2); },
             STATUS_BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedParcel parcel = newParcel();
        EXPECT_EQ(c.expected, c.write(parcel.get(), bytes));
        EXPECT_EQ(0, AParcel_getDataSize(parcel.get()));
    }
}

TEST(ParcelRead, AnAllocatorThatRefusesFailsTheReadWithoutConsumingIt) {
    struct Case {
        const char* name;
        bool isNull;
        bool string;
        binder_status_t expected;
    };
    // The expected status depends on what was refused: an allocator that turns down a real length
    // reports lack of memory, one that turns down -1 reports a null its caller does not take.
    const Case cases[] = {
            {"byte array", false, false, STATUS_NO_MEMORY},
            {"null byte array", true, false, STATUS_UNEXPECTED_NULL},
            {"string", false, true, STATUS_NO_MEMORY},
            {"null string", true, true, STATUS_UNEXPECTED_NULL},
    };
    const int8_t bytes[] = {9, 8, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedParcel parcel = newParcel();
        if (c.string) {
            AParcel_writeString(parcel.get(), c.isNull ? nullptr : "xyz", c.isNull ? -1 : 3);
        } else {
            AParcel_writeByteArray(parcel.get(), c.isNull ? nullptr : bytes, c.isNull ? -1 : 3);
        }
        rewind(parcel.get());
        ByteArraySink arrays;
        StringSink strings;
        // Captures by reference, so both calls below read from the same parcel into the same
        // sinks, and the change of `refuse` between them takes effect.
        auto read = [&] {
            return c.string ? AParcel_readString(parcel.get(), &strings, stringSinkAllocator)
                            : AParcel_readByteArray(parcel.get(), &arrays, byteArraySinkAllocator);
        };
        // Sets both flags although a row uses one sink; the other is not touched.
        arrays.refuse = strings.refuse = true;
        EXPECT_EQ(c.expected, read());
        // The count had to be read to know what to ask for, so the position must have been put
        // back.
        EXPECT_EQ(0, AParcel_getDataPosition(parcel.get()));

        arrays.refuse = strings.refuse = false;
        EXPECT_EQ(STATUS_OK, read()) << "the value is still there to be read";
        EXPECT_EQ(AParcel_getDataSize(parcel.get()), AParcel_getDataPosition(parcel.get()));
    }
}

TEST(ParcelStrongBinder, AWrittenBinderHoldsItsOwnReferenceUntilTheParcelGoes) {
    Probe probe;
    // Gives up the owner so that the references can be counted by hand, starting from one. The
    // probe is declared before the parcel and so outlives the references the parcel holds.
    AIBinder* binder = newProbeBinder(probe).release();
    OwnedParcel parcel = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder));
    // The test's own reference and two from the writes: writing the same binder twice is not
    // merged into one.
    EXPECT_EQ(3, AIBinder_debugGetRefCount(binder)) << "one reference per write";

    // Leaves 2, both held by the parcel. The read below raises the count to 3 and its release
    // brings it back to 2.
    AIBinder_decStrong(binder);
    EXPECT_EQ(0, probe.destroys.load()) << "the parcel's references keep the binder";
    rewind(parcel.get());
    AIBinder* read = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), &read));
    EXPECT_EQ(binder, read) << "in one process a binder reads back as itself";
    EXPECT_EQ(3, AIBinder_debugGetRefCount(read)) << "a read delivers a new reference";
    AIBinder_decStrong(read);

    // Drops the last two references; the binder is destroyed once, not once per reference.
    parcel.reset();
    EXPECT_EQ(1, probe.destroys.load()) << "deleting the parcel releases its references";
}

TEST(ParcelStrongBinder, NullTravelsAsNull) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedParcel parcel = newParcel();
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), nullptr));
    // Placed between two nulls, so the binder must be found although its record is not the first
    // one.
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), nullptr));
    rewind(parcel.get());

    AIBinder* sentinel = binder.get();
    // Starts as a real binder, because a null start would pass even if the read stored nothing.
    // `second` starts as null for the opposite reason.
    AIBinder* first = sentinel;
    AIBinder* second = nullptr;
    AIBinder* third = sentinel;
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), &first));
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), &second));
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), &third));
    // The read added a reference of its own, separate from the one `binder` holds, so both owners
    // release one.
    OwnedBinder owned(second);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(binder.get(), second);
    EXPECT_EQ(nullptr, third);
}

TEST(ParcelRoundTrip, MixedValuesComeBackInOrder) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    const int8_t bytes[] = {1, 2, 3, 4, 5};
    OwnedStatus status(AStatus_fromServiceSpecificErrorWithMessage(7, "seven"));
    OwnedParcel parcel = newParcel();
    // Neighbours differ in width and padding: the three text bytes and their terminator fill one
    // word exactly, while the five array bytes do not end on a word. A wrong step in one value
    // would spoil those after it.
    ASSERT_EQ(STATUS_OK, AParcel_writeInt32(parcel.get(), -5));
    ASSERT_EQ(STATUS_OK, AParcel_writeString(parcel.get(), "h\xC3\xA9", 3));
    ASSERT_EQ(STATUS_OK, AParcel_writeByteArray(parcel.get(), bytes, 5));
    ASSERT_EQ(STATUS_OK, AParcel_writeInt64(parcel.get(), -6));
    ASSERT_EQ(STATUS_OK, AParcel_writeStrongBinder(parcel.get(), binder.get()));
    ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(parcel.get(), status.get()));
    ASSERT_EQ(STATUS_OK, AParcel_writeUint32(parcel.get(), 8));
    rewind(parcel.get());

    int32_t i32 = 0;
    StringSink text;
    ByteArraySink array;
    int64_t i64 = 0;
    AIBinder* readBinder = nullptr;
    AStatus* readStatus = nullptr;
    uint32_t u32 = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &i32));
    ASSERT_EQ(STATUS_OK, AParcel_readString(parcel.get(), &text, stringSinkAllocator));
    ASSERT_EQ(STATUS_OK, AParcel_readByteArray(parcel.get(), &array, byteArraySinkAllocator));
    ASSERT_EQ(STATUS_OK, AParcel_readInt64(parcel.get(), &i64));
    ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(parcel.get(), &readBinder));
    // Owned at once, so that a later ASSERT that ends the test does not leak the reference. The
    // raw pointer stays valid for the comparisons below; the status is handled likewise.
    OwnedBinder ownedBinder(readBinder);
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(parcel.get(), &readStatus));
    OwnedStatus ownedStatus(readStatus);
    ASSERT_EQ(STATUS_OK, AParcel_readUint32(parcel.get(), &u32));

    EXPECT_EQ(-5, i32);
    EXPECT_EQ("h\xC3\xA9", text.text());
    EXPECT_EQ(std::vector<int8_t>(bytes, bytes + 5), array.bytes);
    EXPECT_EQ(-6, i64);
    EXPECT_EQ(binder.get(), readBinder);
    EXPECT_EQ(7, AStatus_getServiceSpecificError(readStatus));
    EXPECT_STREQ("seven", AStatus_getMessage(readStatus));
    EXPECT_EQ(8u, u32);
    EXPECT_EQ(AParcel_getDataSize(parcel.get()), AParcel_getDataPosition(parcel.get()));
}

TEST(ParcelDataPosition, RewindsWithinTheDataAndRefusesPositionsOutside) {
    OwnedParcel parcel = newParcel();
    // Two words make eight bytes, so positions 0 to 8 lie within the data or at its end.
    appendWords(parcel.get(), {7, 8});
    rewind(parcel.get());
    int32_t value = 0;
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &value));
    EXPECT_EQ(4, AParcel_getDataPosition(parcel.get()));

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 0));
    ASSERT_EQ(STATUS_OK, AParcel_readInt32(parcel.get(), &value));
    EXPECT_EQ(7, value) << "a rewound parcel reads again from the start";

    // 9 is the first position past the end and -1 the last before the start. The position is 4 at
    // this point, which shows a refused call that resets it to 0 as well as one that moves it.
    for (int32_t outside : {-1, INT32_MIN, 9, INT32_MAX}) {
        SCOPED_TRACE("position " + std::to_string(outside));
        EXPECT_EQ(STATUS_BAD_VALUE, AParcel_setDataPosition(parcel.get(), outside));
        EXPECT_EQ(4, AParcel_getDataPosition(parcel.get())) << "a refused position changes nothing";
    }

    ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(parcel.get(), 8)) << "the end is a position";
    // Standing at the end is allowed, but no bytes remain, so the read fails and 99 must survive.
    value = 99;
    EXPECT_EQ(STATUS_NOT_ENOUGH_DATA, AParcel_readInt32(parcel.get(), &value));
    EXPECT_EQ(99, value);

    // Without a parcel the getters answer -1, which cannot be confused with the 0 of an empty
    // parcel.
    EXPECT_EQ(-1, AParcel_getDataPosition(nullptr));
    EXPECT_EQ(-1, AParcel_getDataSize(nullptr));
    EXPECT_NE(STATUS_OK, AParcel_setDataPosition(nullptr, 0));
}

}  // namespace
}  // namespace binder_host_test
