// The parcel allocators: which lengths they refuse, how they size the destination,
// and that the platform's reads fill exactly what they sized.
#include <binder/binder_auto_utils.h>
#include <binder/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A negative length stands for a null array and must leave both the vector and the buffer pointer
// alone. Zero is a valid empty array.
TEST(ParcelAllocatorTest, VectorAllocatorRefusesNullArraysAndSizesExactly) {
    struct Case {
        int32_t length;
        Bytes before;
        bool accepted;
        Bytes after;
    };
    // Resizing keeps the leading bytes and fills the rest with zeros: length 3 cuts five bytes to
    // {1, 2, 3}, and length 4 grows {9} to {9, 0, 0, 0}.
    const Case cases[] = {
            {-1, {1, 2}, false, {1, 2}},
            {-2, {1, 2}, false, {1, 2}},
            {0, {1, 2, 3}, true, {}},
            {3, {1, 2, 3, 4, 5}, true, {1, 2, 3}},
            {4, {9}, true, {9, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " for " << c.before.size()
                                        << " bytes");
        Bytes bytes = c.before;
        // The vector object's own address serves as a marker that is not its data() pointer. It is
        // only compared, never written through.
        int8_t* untouched = reinterpret_cast<int8_t*>(&bytes);
        int8_t* buffer = untouched;
        EXPECT_EQ(ndk::AParcel_stdVectorAllocator(&bytes, c.length, &buffer), c.accepted);
        EXPECT_EQ(bytes, c.after);
        EXPECT_EQ(buffer, c.accepted ? reinterpret_cast<int8_t*>(bytes.data()) : untouched);
    }
}

// The length includes the terminator, so the string gets one character fewer: 1 gives an empty
// string and 6 gives five characters. Zero has no room even for the terminator and is refused like
// -1.
TEST(ParcelAllocatorTest, StringAllocatorRefusesNullStringsAndLeavesRoomForTheTerminator) {
    struct Case {
        int32_t length;
        std::string before;
        bool accepted;
        std::string after;
    };
    // Growing "abc" to five characters pads it with zeros; the expected value needs its explicit
    // size 5, as a plain literal would end at the first zero.
    const Case cases[] = {
            {-1, "kept", false, "kept"},
            {0, "kept", false, "kept"},
            {1, "gone", true, ""},
            {41, "", true, std::string(40, '\0')},
            {6, "abc", true, std::string("abc\0\0", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " for \"" << c.before
                                        << "\"");
        std::string text = c.before;
        char* untouched = reinterpret_cast<char*>(&text);
        char* buffer = untouched;
        EXPECT_EQ(ndk::AParcel_stdStringAllocator(&text, c.length, &buffer), c.accepted);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(buffer, c.accepted ? text.data() : untouched);
    }
}

TEST(ParcelAllocatorTest, PlatformReadsFillWhatTheAllocatorsSized) {
    const Bytes written = {7, 0, 255};
    // The accented letter takes two bytes in UTF-8, so the length passed is 6 for five visible
    // characters.
    const std::string writtenText = "h\xc3\xa9llo";
    ndk::ScopedParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeByteArray(parcel.get(), reinterpret_cast<const int8_t*>(written.data()),
                                     int32_t(written.size())),
              STATUS_OK);
    ASSERT_EQ(AParcel_writeString(parcel.get(), writtenText.data(), int32_t(writtenText.size())),
              STATUS_OK);
    // A null array, written last so that the final read meets it.
    ASSERT_EQ(AParcel_writeByteArray(parcel.get(), nullptr, -1), STATUS_OK);
    // Writing left the position at the end; the reads start over and follow the order of the
    // writes.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);

    // Both destinations start longer than what is read, 5 bytes against 3 and 8 characters against
    // 6, so leftovers would show.
    Bytes bytes = {1, 2, 3, 4, 5};
    std::string text = "previous";
    EXPECT_EQ(AParcel_readByteArray(parcel.get(), &bytes, ndk::AParcel_stdVectorAllocator),
              STATUS_OK);
    EXPECT_EQ(AParcel_readString(parcel.get(), &text, ndk::AParcel_stdStringAllocator),
              STATUS_OK);
    EXPECT_EQ(bytes, written);
    EXPECT_EQ(text, writtenText);

    // The null array makes the allocator refuse, which the read reports as STATUS_UNEXPECTED_NULL
    // while the earlier bytes stay.
    EXPECT_EQ(AParcel_readByteArray(parcel.get(), &bytes, ndk::AParcel_stdVectorAllocator),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(bytes, written);
}

}  // namespace
