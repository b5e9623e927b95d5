// The object behind AParcel.
//
// Encoding (little-endian; every value starts on a 4-byte boundary, padding is zero):
//   int32/uint32       4 bytes; int64 8 bytes
//   byte array         int32 count (-1: null), then the bytes, padded
//   string             int32 byte count without terminator (-1: null), then the UTF-8
//                      bytes and one zero byte, padded
//   strong binder      int32 kind (0: null, 1: binder), int32 index into the parcel's
//                      binder table; the table travels beside the data (docs/wire.md)
//   status header      int32 exception; unless EX_NONE: a string (the message), then
//                      int32 (the transport code for EX_TRANSACTION_FAILED, the
//                      service-specific code for EX_SERVICE_SPECIFIC, else 0)
//   interface token    a string: the descriptor of the target's class
// Reads and writes share one data position, as on a device: a parcel just written is
// positioned at its end, and is rewound before it is read. Bytes after the last value
// read are ignored.
#pragma once

#include <binder/binder_parcel.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "ref.h"
#include "thread_caches.h"

struct AParcel {
    // `target` is the binder the parcel is a request for, or null; the parcel holds a
    // strong reference to it.
    explicit AParcel(AIBinder* target = nullptr);
    ~AParcel();
    // Parcels come and go with every call: their memory and buffers are recycled.
    static void* operator new(size_t size);
    static void operator delete(void* memory);
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;

    // Makes room for `n` bytes (zero padding up to the next 4-byte boundary) at the data
    // position, growing the data where needed, moves the position past them and returns
    // where they go; null when the parcel would grow beyond what positions can count.
    uint8_t* append(size_t n);
    // The next `n` bytes (plus padding) at the read position, which moves past them; null
    // when fewer remain, and then the position does not move.
    const uint8_t* consume(size_t n) const;
    size_t remaining() const { return pos < data.size() ? data.size() - pos : 0; }

    [[nodiscard]] binder_status_t writeInt32(int32_t v);
    [[nodiscard]] binder_status_t readInt32(int32_t* v) const;
    [[nodiscard]] binder_status_t writeBytes(const void* bytes, int32_t length);  // a counted array
    // `checked` false skips the UTF-8 check, for text that is known good (or compared
    // byte for byte, like an interface token).
    [[nodiscard]] binder_status_t writeString(const char* text, int32_t length, bool checked = true);
    // The next string, in place: its bytes and length, or length -1 for a null string.
    // A malformed string fails and leaves the position where it was.
    [[nodiscard]] binder_status_t readStringView(const char** text, int32_t* length, bool checked = true) const;
    // A string into `out`; STATUS_UNEXPECTED_NULL for a null string.
    [[nodiscard]] binder_status_t readString(std::string* out) const;

    // Drops the data, the binders and the read position; keeps the memory.
    void clear();

    binder_host::ByteBuffer data;
    mutable size_t pos = 0;
    // Binders written into the parcel.
    std::vector<binder_host::StrongRef> binders;
    // Keeps the request's target alive for as long as the request.
    const binder_host::StrongRef target;
};

namespace binder_host {

inline size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(const char* text, size_t length);

}  // namespace binder_host
