// Allocators for the platform's array and string reads: they size a standard
// container to the length the parcel announces and hand its buffer to the platform.
//
// Each call touches only the container it is given; distinct containers may be
// filled on different threads at once.
#pragma once

#include <binder/binder_parcel.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace ndk {

namespace internal {

// Runs `resize`; false when the memory for it cannot be had, so that the read fails
// with STATUS_NO_MEMORY instead of an exception unwinding through the platform.
template <typename Resize>
bool resizeWithoutThrowing(Resize&& resize) {
#if defined(__cpp_exceptions)
    try {
        resize();
    } catch (const std::bad_alloc&) {
        return false;
    }
#else
    resize();
#endif
    return true;
}

}  // namespace internal

// An AParcel_byteArrayAllocator for a std::vector<uint8_t> at `vectorData`. Refuses a
// negative length (a null array) and leaves the vector as it was; otherwise resizes
// the vector to exactly `length` bytes (new ones zero) and hands back its data.
inline bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, int8_t** outBuffer) {
    if (length < 0) {
        return false;
    }
    auto* bytes = static_cast<std::vector<uint8_t>*>(vectorData);
    if (!internal::resizeWithoutThrowing(
                [&] { bytes->resize(static_cast<size_t>(length)); })) {
        return false;
    }
    *outBuffer = reinterpret_cast<int8_t*>(bytes->data());
    return true;
}

// An AParcel_stringAllocator for a std::string at `stringData`. `length` counts a
// terminating zero. Refuses 0 or less (a null string) and leaves the string as it was;
// otherwise resizes the string to `length - 1` characters (new ones zero) and hands
// back its buffer, whose terminator the platform may overwrite with zero.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) {
        return false;
    }
    auto* text = static_cast<std::string*>(stringData);
    if (!internal::resizeWithoutThrowing(
                [&] { text->resize(static_cast<size_t>(length) - 1); })) {
        return false;
    }
    *buffer = &(*text)[0];
    return true;
}

}  // namespace ndk
