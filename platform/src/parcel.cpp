/*
 * Builds and reads the bytes of a parcel, and implements the C functions for parcels on top of the
 * same object. A write reserves its padded space through append() and a read claims its bytes
 * through consume(); both move the one shared position, so values must be read in the order they
 * were written. Binders travel as an index in the data and a strong reference in a table beside
 * it. Reads check sizes against what the parcel holds before they use them, and the compound reads
 * put the position back when a value is malformed.
 */
#include "parcel.h"

#include <binder/binder_ibinder.h>

#include <climits>
#include <string>

#include "binder.h"
#include "counters.h"
#include "status.h"

using binder_host::padded;

// Starts from recycled buffers where there are some. The parcel counter goes up here and down in
// the destructor; relaxed order is enough, since no other memory is read on the strength of it.
AParcel::AParcel(AIBinder* t) : target(binder_host::StrongRef::retain(t)) {
    binder_host::takeParcelStorage(data, binders);
    binder_host::counters().parcels.fetch_add(1, std::memory_order_relaxed);
}

// Hands the buffers over while both members still exist; whatever is left in them is released when
// they are destroyed.
AParcel::~AParcel() {
    binder_host::returnParcelStorage(data, binders);
    binder_host::counters().parcels.fetch_sub(1, std::memory_order_relaxed);
}

// Must name the same pool as operator delete below, because a freed block may be handed out again
// for the next parcel.
void* AParcel::operator new(size_t size) { return binder_host::cachedAllocate(size, binder_host::kParcelMemory); }

void AParcel::operator delete(void* memory) { binder_host::cachedFree(memory, binder_host::kParcelMemory); }

// Clearing the table drops its strong references. The target is const and stays, so the parcel
// remains tied to the same binder.
void AParcel::clear() {
    binders.clear();
    data.clear();
    pos = 0;
}

// The pointer returned is good only until the data next grows. With the position at 4 in 8 bytes
// of data, append(5) pads to 8, grows the data to 12 and leaves the position at 12.
uint8_t* AParcel::append(size_t n) {
    // Writes go to the data position, as on a device: code that steps back to fill in
    // a size it wrote earlier works, and the position ends after what was written.
    size_t grown = padded(n);
    size_t at = pos;
    // The first test catches padding that wrapped around for a huge `n`. The last one subtracts
    // instead of adding, so the limit check cannot itself overflow.
    if (grown < n || at > data.size() || grown > size_t(INT32_MAX) - at) return nullptr;
    // Writing over earlier bytes does not shrink the data: what lies beyond the new position
    // stays.
    if (at + grown > data.size()) {
        binder_host::growBuffer(data, at + grown);
        data.resize(at + grown);
    }
    uint8_t* p = data.data() + at;
    // Zeroes just the padding; the caller has to fill all `n` bytes.
    if (grown != n) memset(p + n, 0, grown - n);
    pos = at + grown;
    return p;
}

// Padding must be present too: 5 bytes need 8 remaining. The result points into the parcel's data,
// so it must be used before the data changes. Const reads can move the position because it is
// mutable.
const uint8_t* AParcel::consume(size_t n) const {
    size_t grown = padded(n);
    if (grown < n || grown > remaining()) return nullptr;
    const uint8_t* p = data.data() + pos;
    pos += grown;
    return p;
}

binder_status_t AParcel::writeInt32(int32_t v) {
    uint8_t* p = append(4);
    if (!p) return STATUS_NO_MEMORY;
    memcpy(p, &v, 4);
    return STATUS_OK;
}

binder_status_t AParcel::readInt32(int32_t* v) const {
    const uint8_t* p = consume(4);
    if (!p) return STATUS_NOT_ENOUGH_DATA;
    memcpy(v, p, 4);
    return STATUS_OK;
}

binder_status_t AParcel::writeBytes(const void* bytes, int32_t length) {
    // A length of -1 stands for a null array and stores the count alone, even when `bytes` is set.
    if (length < -1 || (length > 0 && bytes == nullptr)) return STATUS_BAD_VALUE;
    size_t n = length > 0 ? size_t(length) : 0;
    // One append for count and bytes, so that a failed write leaves nothing behind.
    uint8_t* p = append(4 + n);
    if (!p) return STATUS_NO_MEMORY;
    memcpy(p, &length, 4);
    if (n) memcpy(p + 4, bytes, n);
    return STATUS_OK;
}

binder_status_t AParcel::writeString(const char* text, int32_t length, bool checked) {
    // Null text is accepted only with length -1, so null and the empty string stay distinct on the
    // wire.
    if (text == nullptr) return length == -1 ? writeInt32(-1) : STATUS_UNEXPECTED_NULL;
    if (length < 0) return STATUS_BAD_VALUE;
    if (checked && !binder_host::isValidUtf8(text, size_t(length))) return STATUS_BAD_VALUE;
    // Count, text and terminator in one piece: "abc" takes 4 + 3 + 1 = 8 bytes, "abcd" takes 9,
    // padded to 12.
    uint8_t* p = append(4 + size_t(length) + 1);
    if (!p) return STATUS_NO_MEMORY;
    memcpy(p, &length, 4);
    memcpy(p + 4, text, size_t(length));
    // The terminator lets readStringView() hand out the text in place as a C string.
    p[4 + length] = 0;
    return STATUS_OK;
}

// On success the text is borrowed from the parcel and not copied, so it lasts only while the data
// is unchanged.
binder_status_t AParcel::readStringView(const char** text, int32_t* length, bool checked) const {
    size_t start = pos;
    int32_t n;
    if (binder_status_t st = readInt32(&n); st != STATUS_OK) return st;
    if (n == -1) {
        *text = nullptr;
        *length = -1;
        return STATUS_OK;
    }
    // This status stands for a count below -1, a missing terminator and bad UTF-8 alike.
    binder_status_t st = STATUS_BAD_VALUE;
    if (n >= 0) {
        // The addition is done in size_t, so even the largest count cannot overflow before it is
        // compared with what remains.
        const uint8_t* p = consume(size_t(n) + 1);
        const char* chars = reinterpret_cast<const char*>(p);
        if (!p) {
            st = STATUS_NOT_ENOUGH_DATA;
        } else if (p[n] == 0 && (!checked || binder_host::isValidUtf8(chars, size_t(n)))) {
            *text = chars;
            *length = n;
            return STATUS_OK;
        }
    }
    pos = start;
    return st;
}

binder_status_t AParcel::readString(std::string* out) const {
    const char* text;
    int32_t length;
    if (binder_status_t st = readStringView(&text, &length); st != STATUS_OK) return st;
    // The null string's count has been consumed by now; a caller that needs the old position
    // restores it, as AParcel_readStatusHeader does.
    if (length < 0) return STATUS_UNEXPECTED_NULL;
    out->assign(text, size_t(length));
    return STATUS_OK;
}

namespace binder_host {

// Decodes each sequence and then judges the resulting code point. E2 82 AC has two extra bytes:
// 0x2, then 0x82, then 0x20AC, which is accepted. A zero byte inside the text passes as ASCII.
bool isValidUtf8(const char* text, size_t length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        size_t extra;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; }
        else return false;
        // The lead byte and its extra bytes must all fit, otherwise the loop below would read past
        // the end.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Indexed by the number of extra bytes: the smallest code point that needs that many. C0
        // 80 decodes to 0, below 0x80, and is refused as overlong.
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace binder_host

// --- the C operations ---

AParcel* AParcel_create() { return new AParcel(); }

void AParcel_delete(AParcel* parcel) { delete parcel; }

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return parcel ? parcel->writeInt32(value) : STATUS_UNEXPECTED_NULL;
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    if (!parcel || !value) return STATUS_UNEXPECTED_NULL;
    return parcel->readInt32(value);
}

binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    // The cast keeps the bits: 0xFFFFFFFF is stored as -1 and comes back unchanged in
    // AParcel_readUint32.
    return AParcel_writeInt32(parcel, int32_t(value));
}

binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    if (!value) return STATUS_UNEXPECTED_NULL;
    int32_t v;
    binder_status_t st = AParcel_readInt32(parcel, &v);
    if (st == STATUS_OK) *value = uint32_t(v);
    return st;
}

binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    if (!parcel) return STATUS_UNEXPECTED_NULL;
    uint8_t* p = parcel->append(8);
    if (!p) return STATUS_NO_MEMORY;
    memcpy(p, &value, 8);
    return STATUS_OK;
}

binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    if (!parcel || !value) return STATUS_UNEXPECTED_NULL;
    const uint8_t* p = parcel->consume(8);
    if (!p) return STATUS_NOT_ENOUGH_DATA;
    memcpy(value, p, 8);
    return STATUS_OK;
}

binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
    if (!parcel) return STATUS_UNEXPECTED_NULL;
    if (arrayData == nullptr && length > 0) return STATUS_UNEXPECTED_NULL;
    return parcel->writeBytes(arrayData, length);
}

// The allocator also sees lengths -1 and 0, so the caller can tell null from empty and may refuse
// null by returning false.
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
    if (!parcel || !allocator) return STATUS_UNEXPECTED_NULL;
    size_t start = parcel->pos;
    int32_t length;
    if (binder_status_t st = parcel->readInt32(&length); st != STATUS_OK) return st;
    auto fail = [&](binder_status_t st) {
        parcel->pos = start;
        return st;
    };
    if (length < -1) return fail(STATUS_BAD_VALUE);
    // The count is checked against what the parcel holds before anything is sized.
    const uint8_t* bytes = nullptr;
    if (length > 0 && !(bytes = parcel->consume(size_t(length)))) {
        return fail(STATUS_NOT_ENOUGH_DATA);
    }
    int8_t* buffer = nullptr;
    if (!allocator(arrayData, length, &buffer)) {
        return fail(length == -1 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY);
    }
    // Null and empty arrays have nothing to copy, so a null buffer is fine for them.
    if (length <= 0) return STATUS_OK;
    if (buffer == nullptr) return fail(STATUS_NO_MEMORY);
    memcpy(buffer, bytes, size_t(length));
    return STATUS_OK;
}

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    return parcel ? parcel->writeString(string, length) : STATUS_UNEXPECTED_NULL;
}

// The allocator is asked for one byte more than the text, for the terminator written below: 4 for
// "abc".
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    if (!parcel || !allocator) return STATUS_UNEXPECTED_NULL;
    size_t start = parcel->pos;
    const char* text;
    int32_t length;
    if (binder_status_t st = parcel->readStringView(&text, &length); st != STATUS_OK) return st;
    char* buffer = nullptr;
    // For a null string (-1) the allocator decides whether the caller accepts one.
    bool sized = allocator(stringData, length < 0 ? -1 : length + 1, &buffer);
    if (length < 0 && sized) return STATUS_OK;
    if (!sized || buffer == nullptr) {
        // Rewinds to the count, so that the same string can be read again after a refusal.
        parcel->pos = start;
        return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
    }
    memcpy(buffer, text, size_t(length));
    buffer[length] = 0;
    return STATUS_OK;
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    if (!parcel) return STATUS_UNEXPECTED_NULL;
    // Space is reserved before the table is touched, so a write that finds no room adds no
    // reference.
    uint8_t* p = parcel->append(8);
    if (!p) return STATUS_NO_MEMORY;
    int32_t record[2] = {0, 0};
    if (binder) {
        record[0] = 1;
        // The index is the table size before the push: the first binder gets 0. Writing the same
        // binder twice makes two entries.
        record[1] = int32_t(parcel->binders.size());
        parcel->binders.push_back(binder_host::StrongRef::retain(binder));
    }
    memcpy(p, record, 8);
    return STATUS_OK;
}

// A binder handed out carries its own strong reference, which the caller must release; the table
// keeps the parcel's.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    if (!parcel || !binder) return STATUS_UNEXPECTED_NULL;
    size_t start = parcel->pos;
    const uint8_t* p = parcel->consume(8);
    if (!p) return STATUS_NOT_ENOUGH_DATA;
    int32_t record[2];
    memcpy(record, p, 8);
    // Null needs both words zero; a zero kind with any other index falls through to the check
    // below and is refused.
    if (record[0] == 0 && record[1] == 0) {
        *binder = nullptr;
        return STATUS_OK;
    }
    if (record[0] != 1 || record[1] < 0 || size_t(record[1]) >= parcel->binders.size()) {
        parcel->pos = start;
        return STATUS_BAD_VALUE;
    }
    *binder = binder_host::StrongRef::retain(parcel->binders[size_t(record[1])].get()).release();
    return STATUS_OK;
}

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (!parcel || !status) return STATUS_UNEXPECTED_NULL;
    // Success is just the 4-byte exception, with no message or code after it.
    if (status->exception == EX_NONE) return parcel->writeInt32(EX_NONE);
    // A header is written whole or not at all.
    const size_t size = parcel->data.size();
    const size_t position = parcel->pos;
    binder_status_t st = parcel->writeInt32(status->exception);
    // The message is checked as UTF-8 here, so this step can fail after the exception has already
    // been written.
    if (st == STATUS_OK) st = parcel->writeString(status->message.data(), int32_t(status->message.size()));
    if (st == STATUS_OK) st = parcel->writeInt32(status->code);
    if (st != STATUS_OK) {
        // Cuts off only what the header added; when it was written over existing data the size may
        // not have grown.
        if (parcel->data.size() > size) parcel->data.resize(size);
        parcel->pos = position;
    }
    return st;
}

// On success the caller owns the new status object. On failure `*status` is not set.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    if (!parcel || !status) return STATUS_UNEXPECTED_NULL;
    size_t start = parcel->pos;
    int32_t exception;
    if (binder_status_t st = parcel->readInt32(&exception); st != STATUS_OK) return st;
    if (exception == EX_NONE) {
        *status = AStatus_newOk();
        return STATUS_OK;
    }
    std::string message;
    int32_t code = 0;
    binder_status_t st = parcel->readString(&message);
    if (st == STATUS_OK) st = parcel->readInt32(&code);
    // A failed transaction always carries a failure; a peer that says otherwise is wrong.
    if (st == STATUS_OK && exception == EX_TRANSACTION_FAILED && code == STATUS_OK) {
        st = STATUS_BAD_VALUE;
    }
    if (st != STATUS_OK) {
        parcel->pos = start;
        return st;
    }
    // For other exceptions the code has no meaning, so whatever the sender put there is dropped.
    if (exception != EX_TRANSACTION_FAILED && exception != EX_SERVICE_SPECIFIC) code = 0;
    *status = new AStatus(exception, code, message.c_str());
    return STATUS_OK;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) { return parcel ? int32_t(parcel->pos) : -1; }

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (!parcel) return STATUS_UNEXPECTED_NULL;
    // A position equal to the size is allowed: it is the end, where the next write appends.
    if (position < 0 || size_t(position) > parcel->data.size()) return STATUS_BAD_VALUE;
    parcel->pos = size_t(position);
    return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) { return parcel ? int32_t(parcel->data.size()) : -1; }
