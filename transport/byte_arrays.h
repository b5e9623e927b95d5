// Byte-vector fields of the package's parcels. A byte array's element count is a signed
// 32-bit value, so a longer vector cannot be expressed on the wire: it is refused
// before anything is written instead of going out with a count that wraps and arriving
// as different data. Every byte array the bindings write goes through writeByteArray.
#pragma once

#include <binder/binder_parcel.h>
#include <binder/binder_parcel_utils.h>
#include <binder/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace aidl::vendor::pelk::hardware::transport::internal {

// The most bytes one byte array can carry.
inline constexpr size_t kMaxByteArrayLength = std::numeric_limits<int32_t>::max();

// Appends `size` bytes from `data` as one byte array; STATUS_BAD_VALUE, with nothing
// written, when `size` exceeds kMaxByteArrayLength. `data` is read only after the check.
[[nodiscard]] inline binder_status_t writeByteArray(AParcel* parcel, const uint8_t* data,
                                                    size_t size) {
    if (size > kMaxByteArrayLength) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data),
                                  static_cast<int32_t>(size));
}

[[nodiscard]] inline binder_status_t writeByteArray(AParcel* parcel,
                                                    const std::vector<uint8_t>& bytes) {
    return writeByteArray(parcel, bytes.data(), bytes.size());
}

// Reads the next byte array into `bytes`; a null array (negative count) fails the read.
[[nodiscard]] inline binder_status_t readByteArray(const AParcel* parcel,
                                                   std::vector<uint8_t>* bytes) {
    return AParcel_readByteArray(parcel, bytes, ndk::AParcel_stdVectorAllocator);
}

}  // namespace aidl::vendor::pelk::hardware::transport::internal
