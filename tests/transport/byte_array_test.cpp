// The writer that every byte array of the bindings goes through.
#include <binder/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "byte_arrays.h"

namespace {

using aidl::vendor::pelk::hardware::transport::internal::readByteArray;
using aidl::vendor::pelk::hardware::transport::internal::writeByteArray;

// Guards against a vector longer than a signed 32-bit count going out with a wrapped
// count and arriving as different data. Sizes beyond the count are only checked, never
// read, so a small buffer stands in for the vector's data.
TEST(ByteArrayTest, LengthsBeyondTheCountAreRefusedBeforeAnythingIsWritten) {
    const uint8_t bytes[4] = {0xde, 0xad, 0xbe, 0xef};
    struct Case {
        const char* name;
        size_t size;
        binder_status_t expected;
    };
    std::vector<Case> cases = {
            {"empty", 0, STATUS_OK},
            {"a few bytes", 3, STATUS_OK},
            {"2^31, one past the largest count", size_t{2147483648}, STATUS_BAD_VALUE},
            {"the largest size", std::numeric_limits<size_t>::max(), STATUS_BAD_VALUE},
    };
    if (SIZE_MAX > UINT32_MAX) {  // sizes a 64-bit size_t can hold
        cases.push_back({"2^32 + 3, which a 32-bit count would carry as 3",
                         static_cast<size_t>((uint64_t{1} << 32) + 3), STATUS_BAD_VALUE});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedParcel parcel(AParcel_create());
        EXPECT_EQ(writeByteArray(parcel.get(), bytes, c.size), c.expected);
        if (c.expected != STATUS_OK) {
            EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0) << "something was written";
            continue;
        }
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        std::vector<uint8_t> read = {1, 2, 3, 4, 5, 6};
        ASSERT_EQ(readByteArray(parcel.get(), &read), STATUS_OK);
        EXPECT_EQ(read, std::vector<uint8_t>(bytes, bytes + c.size));
    }
}

}  // namespace
