// Parcel reads and writes in the order the input chooses, on one parcel: every value
// kind the platform has, reads with allocators that accept, refuse or hand back no
// buffer, and jumps of the data position. Each write may be read straight back, and
// must give what was written. After every step the position lies within the data;
// after the input, every parcel, status and binder reference is given back.
#include <binder/binder_parcel_utils.h>
#include <binder_host/binder_host.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"

namespace {

using namespace pelk_fuzz;

// These numbers are the input format: step reduces a byte modulo kOpCount, which is 15. Inserting
// or reordering a value changes what stored inputs do, and the seeds have to be written again.
enum Op : uint8_t {
    kWriteInt32,
    kWriteUint32,
    kWriteInt64,
    kWriteByteArray,
    kWriteString,
    kWriteBinder,
    kWriteStatus,
    kReadInt32,
    kReadUint32,
    kReadInt64,
    kReadByteArray,
    kReadString,
    kReadBinder,
    kReadStatus,
    kSetPosition,
    kOpCount,
};
// The top bit, which step masks off before it picks the operation, so the flag never changes which
// one runs. Reads and jumps ignore it.
constexpr uint8_t kReadBack = 0x80;  // with a write: read the value back at once

// Made once in LLVMFuzzerInitialize and kept for the whole run, each with one reference of its own
// between inputs.
AIBinder* gBinders[2] = {nullptr, nullptr};

// Allocators as a reader might write them: accepting (the framework's), refusing, or
// accepting without a buffer.
enum class Allocation : uint8_t { kAccept, kRefuse, kNoBuffer };

// The cookie of arrayAllocator: the caller sets how, the allocator fills in the rest. A null array
// and an empty one both leave bytes empty, so isNull is what tells them apart.
struct ArrayRead {
    Allocation how;
    std::vector<uint8_t> bytes;
    bool isNull = false;
};
bool arrayAllocator(void* data, int32_t length, int8_t** buffer) {
    auto* read = static_cast<ArrayRead*>(data);
    switch (read->how) {
        case Allocation::kAccept:
            // A null array arrives as a negative length. It is settled here because the
            // framework's allocator refuses negative lengths, which would turn a valid null into a
            // failed read.
            read->isNull = length < 0;
            if (length < 0) return true;
            return ndk::AParcel_stdVectorAllocator(&read->bytes, length, buffer);
        case Allocation::kRefuse:
            return false;
        // Claims success but gives nowhere to copy to, whatever the length, so the read itself has
        // to cope.
        case Allocation::kNoBuffer:
            *buffer = nullptr;
            return true;
    }
    return false;
}

struct StringRead {
    Allocation how;
    std::string text;
    bool isNull = false;
};
// Works like arrayAllocator, except that the length of a string counts its terminating null: "hi"
// arrives as 3, and the framework's allocator sizes text to 2.
bool stringAllocator(void* data, int32_t length, char** buffer) {
    auto* read = static_cast<StringRead*>(data);
    switch (read->how) {
        case Allocation::kAccept:
            read->isNull = length < 0;
            if (length < 0) return true;
            return ndk::AParcel_stdStringAllocator(&read->text, length, buffer);
        case Allocation::kRefuse:
            return false;
        case Allocation::kNoBuffer:
            *buffer = nullptr;
            return true;
    }
    return false;
}

// Takes one byte and keeps it in the enum's range: 4 gives 4 % 3 = 1, kRefuse.
Allocation allocation(InputReader& in) { return Allocation(in.take<uint8_t>() % 3); }

// Null (when the input says so) or bytes from the input.
struct Bytes {
    // When set, bytes is empty, which is also what a null read back leaves, so ReadBack can
    // compare both members directly.
    bool isNull;
    std::vector<uint8_t> bytes;
};
// A null takes one byte of input, the flag alone. Otherwise a 16-bit length and the bytes follow,
// and the seeds must be laid out the same way.
Bytes bytesOrNull(InputReader& in) {
    const bool isNull = (in.take<uint8_t>() & 1) != 0;
    return {isNull, isNull ? std::vector<uint8_t>{} : in.chunk()};
}

// Code and message are taken whatever the kind, so the operands have one layout: a kind byte, four
// bytes of code, then a chunk. The caller owns the result and must delete it.
AStatus* statusFrom(InputReader& in) {
    const uint8_t kind = in.take<uint8_t>() % 4;
    const int32_t code = in.take<int32_t>();
    std::vector<uint8_t> raw = in.chunk();
    std::string message(raw.begin(), raw.end());
    message = message.c_str();  // a message is a C string
    switch (kind) {
        case 0: return AStatus_newOk();
        case 1: return AStatus_fromExceptionCodeWithMessage(code, message.c_str());
        case 2: return AStatus_fromServiceSpecificErrorWithMessage(code, message.c_str());
        default: return AStatus_fromStatus(code);
    }
}

// The same status as far as a header carries it: an OK header carries no message.
bool sameStatus(const AStatus* read, const AStatus* written) {
    if (AStatus_isOk(written)) return AStatus_isOk(read);
    return AStatus_getExceptionCode(read) == AStatus_getExceptionCode(written) &&
           AStatus_getServiceSpecificError(read) == AStatus_getServiceSpecificError(written) &&
           AStatus_getStatus(read) == AStatus_getStatus(written) &&
           strcmp(AStatus_getMessage(read), AStatus_getMessage(written)) == 0;
}

// Reads the value that a write at `start` put there and checks it, then puts the
// position back.
class ReadBack {
  public:
    // Must be built before the write, since start is where the value will begin.
    ReadBack(AParcel* parcel, int32_t start) : parcel_(parcel), start_(start) {}

    template <typename T>
    void scalar(binder_status_t (*read)(const AParcel*, T*), T written) {
        T value{};
        rewind();
        // The reader is passed in, so one template serves the three number types; T makes the
        // reader and the written value agree.
        if (read(parcel_, &value) != STATUS_OK || value != written) fail("a number read back differs");
        restore();
    }
    void byteArray(const Bytes& written) {
        // The accepting allocator is used, so a failed read can only be the parcel's doing.
        ArrayRead read{Allocation::kAccept, {}, false};
        rewind();
        if (AParcel_readByteArray(parcel_, &read, arrayAllocator) != STATUS_OK ||
            read.isNull != written.isNull || read.bytes != written.bytes) {
            fail("a byte array read back differs");
        }
        restore();
    }
    void string(const Bytes& written) {
        StringRead read{Allocation::kAccept, {}, false};
        rewind();
        // The text is compared by its full length, so zero bytes inside the string count too.
        if (AParcel_readString(parcel_, &read, stringAllocator) != STATUS_OK ||
            read.isNull != written.isNull ||
            read.text != std::string(written.bytes.begin(), written.bytes.end())) {
            fail("a string read back differs");
        }
        restore();
    }
    void binder(AIBinder* written) {
        AIBinder* read = nullptr;
        rewind();
        // The same pointer is expected, not merely an equal object: the binder is local to this
        // process and has one AIBinder.
        if (AParcel_readStrongBinder(parcel_, &read) != STATUS_OK || read != written) {
            fail("a binder read back differs");
        }
        // The read gave a new reference. Keeping it would trip the reference count check at the
        // end of the input.
        if (read) AIBinder_decStrong(read);
        restore();
    }
    void status(const AStatus* written) {
        AStatus* read = nullptr;
        rewind();
        if (AParcel_readStatusHeader(parcel_, &read) != STATUS_OK || !sameStatus(read, written)) {
            fail("a status read back differs");
        }
        // The status read is the caller's to delete, and one left over would show in the live
        // status count.
        AStatus_delete(read);
        restore();
    }

  private:
    void rewind() {
        // The end has to be saved before the position moves. For an int32 written at 8, start_ is
        // 8 and end_ is 12; the read begins at 8 and restore expects it to stop at 12.
        end_ = AParcel_getDataPosition(parcel_);
        if (AParcel_setDataPosition(parcel_, start_) != STATUS_OK) fail("cannot go back to a write");
    }
    // Does not move the position: a correct read has already brought it back to end_, and anything
    // else is a fault.
    void restore() {
        if (AParcel_getDataPosition(parcel_) != end_) fail("a value read back ends elsewhere than written");
    }

    AParcel* parcel_;
    int32_t start_;
    int32_t end_ = 0;
};

// Runs one operation: a choice byte, then the operands that operation needs. Operands are taken
// before the parcel call, so how the input is split up does not depend on whether the call
// succeeds.
void step(AParcel* parcel, InputReader& in) {
    const uint8_t choice = in.take<uint8_t>();
    const bool readBack = (choice & kReadBack) != 0;
    ReadBack back(parcel, AParcel_getDataPosition(parcel));
    // For example, 0x90 has the read-back bit set and leaves 16, and 16 % 15 = 1 is kWriteUint32.
    switch (Op((choice & 0x7f) % kOpCount)) {
        case kWriteInt32: {
            const int32_t v = in.take<int32_t>();
            // A refused write is no fault; only a write that reported success has a value to
            // compare.
            if (AParcel_writeInt32(parcel, v) == STATUS_OK && readBack) back.scalar(AParcel_readInt32, v);
            break;
        }
        case kWriteUint32: {
            const uint32_t v = in.take<uint32_t>();
            if (AParcel_writeUint32(parcel, v) == STATUS_OK && readBack) back.scalar(AParcel_readUint32, v);
            break;
        }
        case kWriteInt64: {
            const int64_t v = in.take<int64_t>();
            if (AParcel_writeInt64(parcel, v) == STATUS_OK && readBack) back.scalar(AParcel_readInt64, v);
            break;
        }
        case kWriteByteArray: {
            const Bytes b = bytesOrNull(in);
            const auto* data = b.isNull ? nullptr : reinterpret_cast<const int8_t*>(b.bytes.data());
            // An empty vector may also give a null pointer, so the length tells the cases apart:
            // -1 for null, 0 for empty.
            const int32_t length = b.isNull ? -1 : int32_t(b.bytes.size());
            if (AParcel_writeByteArray(parcel, data, length) == STATUS_OK && readBack) back.byteArray(b);
            break;
        }
        case kWriteString: {
            const Bytes b = bytesOrNull(in);
            const char* text = b.isNull ? nullptr : reinterpret_cast<const char*>(b.bytes.data());
            // An empty vector may have no buffer; an empty string still needs one.
            if (!b.isNull && b.bytes.empty()) text = "";
            // The written length leaves out the terminating null, unlike the one stringAllocator
            // receives.
            const int32_t length = b.isNull ? -1 : int32_t(b.bytes.size());
            if (AParcel_writeString(parcel, text, length) == STATUS_OK && readBack) back.string(b);
            break;
        }
        case kWriteBinder: {
            const uint8_t which = in.take<uint8_t>() % 3;
            // 0 is the null binder; 1 and 2 are gBinders[0] and gBinders[1].
            AIBinder* binder = which == 0 ? nullptr : gBinders[which - 1];
            if (AParcel_writeStrongBinder(parcel, binder) == STATUS_OK && readBack) back.binder(binder);
            break;
        }
        case kWriteStatus: {
            AStatus* status = statusFrom(in);
            if (AParcel_writeStatusHeader(parcel, status) == STATUS_OK && readBack) back.status(status);
            // Writing does not take the status over, so it is deleted on success and failure
            // alike.
            AStatus_delete(status);
            break;
        }
        // The plain reads discard both value and result, since the bytes at the position may be of
        // another kind. What they must keep is the bound checked at the end of step.
        case kReadInt32: {
            int32_t v;
            (void)AParcel_readInt32(parcel, &v);
            break;
        }
        case kReadUint32: {
            uint32_t v;
            (void)AParcel_readUint32(parcel, &v);
            break;
        }
        case kReadInt64: {
            int64_t v;
            (void)AParcel_readInt64(parcel, &v);
            break;
        }
        case kReadByteArray: {
            // The operand byte picks the allocator's behaviour, so refusals and missing buffers
            // are reached here, not in ReadBack.
            ArrayRead read{allocation(in), {}, false};
            (void)AParcel_readByteArray(parcel, &read, arrayAllocator);
            break;
        }
        case kReadString: {
            StringRead read{allocation(in), {}, false};
            (void)AParcel_readString(parcel, &read, stringAllocator);
            break;
        }
        case kReadBinder: {
            AIBinder* binder = nullptr;
            // A null binder is a successful read with no reference to drop.
            if (AParcel_readStrongBinder(parcel, &binder) == STATUS_OK && binder) AIBinder_decStrong(binder);
            break;
        }
        case kReadStatus: {
            AStatus* status = nullptr;
            if (AParcel_readStatusHeader(parcel, &status) == STATUS_OK) AStatus_delete(status);
            break;
        }
        case kSetPosition:
        // The modulo never yields kOpCount; it is listed so that the switch names each enumerator.
        // The jump may be negative or past the end, and a refusal is fine.
        case kOpCount:
            (void)AParcel_setDataPosition(parcel, in.take<int32_t>());
            break;
    }
    const int32_t position = AParcel_getDataPosition(parcel);
    // A position equal to the size is allowed: it is the end of the data.
    if (position < 0 || position > AParcel_getDataSize(parcel)) fail("the position left the data");
}

void* onCreate(void* args) { return args; }
void onDestroy(void*) {}
// The binders are only carried in parcels here, but a class needs a transaction handler to be
// defined.
binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) { return STATUS_OK; }

Seed program(const char* name, const std::vector<uint8_t>& bytes) { return {name, bytes}; }

// Each put must mirror what step takes for that operation, in the same order and width, or the
// rest of the seed is read as something else.
std::vector<Seed> seeds() {
    InputWriter each;
    each.put(uint8_t(kWriteInt32 | kReadBack)).put(int32_t(-7));
    each.put(uint8_t(kWriteUint32 | kReadBack)).put(uint32_t(7));
    // A value above 32 bits: if the upper half were lost, it would read back as 0.
    each.put(uint8_t(kWriteInt64 | kReadBack)).put(int64_t(1) << 40);
    each.put(uint8_t(kWriteByteArray | kReadBack)).put(uint8_t(0)).chunk({1, 2, 3, 4, 5});
    each.put(uint8_t(kWriteString | kReadBack)).put(uint8_t(0)).chunk({'h', 'i'});
    each.put(uint8_t(kWriteBinder | kReadBack)).put(uint8_t(1));
    // Kind 2 makes a service-specific error, here with code 5 and the message "no".
    each.put(uint8_t(kWriteStatus | kReadBack)).put(uint8_t(2)).put(int32_t(5)).chunk({'n', 'o'});
    InputWriter readAll;
    readAll.bytes(each.data());
    // Back to the start, so the reads below meet the values in the order they were written.
    readAll.put(uint8_t(kSetPosition)).put(int32_t(0));
    for (uint8_t op : {kReadInt32, kReadUint32, kReadInt64}) readAll.put(op);
    readAll.put(uint8_t(kReadByteArray)).put(uint8_t(0));
    // 1 picks kRefuse, so the two reads after it start wherever the refused read left the
    // position.
    readAll.put(uint8_t(kReadString)).put(uint8_t(1));
    readAll.put(uint8_t(kReadBinder)).put(uint8_t(kReadStatus));
    InputWriter nulls;
    nulls.put(uint8_t(kWriteByteArray | kReadBack)).put(uint8_t(1));
    nulls.put(uint8_t(kWriteString | kReadBack)).put(uint8_t(1));
    nulls.put(uint8_t(kWriteBinder | kReadBack)).put(uint8_t(0));
    nulls.put(uint8_t(kSetPosition)).put(int32_t(0));
    // 2 picks kNoBuffer for both reads, which here meet null values.
    nulls.put(uint8_t(kReadByteArray)).put(uint8_t(2)).put(uint8_t(kReadString)).put(uint8_t(2));
    InputWriter overwrite;
    // Writes gBinders[1], then puts an int64 over its start and reads a binder from there. However
    // that read ends, the binder's count must be back at one afterwards.
    overwrite.put(uint8_t(kWriteBinder)).put(uint8_t(2)).put(uint8_t(kSetPosition)).put(int32_t(0));
    overwrite.put(uint8_t(kWriteInt64 | kReadBack)).put(int64_t(-1));
    overwrite.put(uint8_t(kSetPosition)).put(int32_t(0)).put(uint8_t(kReadBinder));
    return {program("each-kind-read-back", each.data()), program("each-kind-read-again", readAll.data()),
            program("nulls", nulls.data()), program("binder-overwritten", overwrite.data())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Comes first because it may end the process, and the seeds need no binders.
    writeSeedsIfAsked(seeds());
    AIBinder_Class* clazz = AIBinder_Class_define("pelk.fuzz.IParcelled", onCreate, onDestroy, onTransact);
    // AIBinder_new returns one strong reference, which is kept for good; it is the count of 1 that
    // each input must end with.
    for (AIBinder*& binder : gBinders) binder = AIBinder_new(clazz, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Taken before the parcel is made and compared as a difference, so objects already alive do
    // not matter.
    const int64_t parcels = ABinderHost_debugLiveParcels();
    const int64_t statuses = ABinderHost_debugLiveStatuses();
    InputReader in(data, size);
    AParcel* parcel = AParcel_create();
    while (!in.empty()) step(parcel, in);
    // Has to come before the checks: the parcel counts as live and may hold references to the
    // binders written into it.
    AParcel_delete(parcel);
    if (ABinderHost_debugLiveParcels() != parcels || ABinderHost_debugLiveStatuses() != statuses) {
        fail("a parcel or status outlived the input");
    }
    for (AIBinder* binder : gBinders) {
        if (AIBinder_debugGetRefCount(binder) != 1) fail("a binder reference outlived the parcel");
    }
    return 0;
}
