// Parcels: the ordered containers of values that a transaction carries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <binder/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

// Null does nothing.
BINDER_EXPORT void AParcel_delete(AParcel* parcel);

// A parcel that belongs to no binder, for marshalling and tests. Free it with
// AParcel_delete.
BINDER_EXPORT AParcel* AParcel_create(void);

// Sizes a destination for a read. `length` is what the parcel announces: for arrays the
// element count (-1 for a null array), for strings the byte count including a
// terminating zero (-1 for a null string). Returning false refuses the read, which then
// fails with STATUS_UNEXPECTED_NULL for null values and STATUS_NO_MEMORY otherwise.
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** outBuffer);
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);

// Writes append at the end of the parcel; reads take the next value from the read
// position. Every read checks bounds: a read past the end fails with
// STATUS_NOT_ENOUGH_DATA and leaves the destination untouched.
BINDER_EXPORT binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
BINDER_EXPORT binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
BINDER_EXPORT binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value);
BINDER_EXPORT binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
BINDER_EXPORT binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value);
BINDER_EXPORT binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);

// A null `arrayData` with length -1 writes a null array; length 0 an empty one.
BINDER_EXPORT binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData,
                                                     int32_t length);
BINDER_EXPORT binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                                    AParcel_byteArrayAllocator allocator);

// UTF-8 text of `length` bytes, without a terminator; a null `string` with length -1
// writes a null string. Text that is not valid UTF-8 is refused with STATUS_BAD_VALUE.
BINDER_EXPORT binder_status_t AParcel_writeString(AParcel* parcel, const char* string,
                                                  int32_t length);
BINDER_EXPORT binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                                 AParcel_stringAllocator allocator);

// The parcel keeps its own strong reference to a written binder; null travels as null.
// A read delivers a new strong reference (or null) that the caller owns.
BINDER_EXPORT binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
BINDER_EXPORT binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);

// The status heading a reply. The read delivers a new status that the caller owns.
BINDER_EXPORT binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
BINDER_EXPORT binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

// Byte offsets into the parcel's data.
BINDER_EXPORT int32_t AParcel_getDataPosition(const AParcel* parcel);
BINDER_EXPORT binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);
BINDER_EXPORT int32_t AParcel_getDataSize(const AParcel* parcel);

#ifdef __cplusplus
}  // extern "C"
#endif
