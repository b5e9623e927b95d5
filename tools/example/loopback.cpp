// Stand-in binders and the loopback that carries the package's transactions field by
// field (see loopback.h).
#include "loopback.h"

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_parcel_utils.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace loopback {
namespace {

using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;

void* adoptHandler(void* handler) {
    return handler;
}

// Frees what makeStandIn allocated. For a loopback this also drops the handler's reference to its
// target.
void deleteHandler(void* handler) {
    delete static_cast<TransactionHandler*>(handler);
}

// The handler's result becomes the transaction's status, so an error code returned here reaches
// the caller as a failed transaction.
binder_status_t callHandler(AIBinder* binder, transaction_code_t code, const AParcel* in,
                            AParcel* out) {
    return (*static_cast<TransactionHandler*>(AIBinder_getUserData(binder)))(code, in, out);
}

// One stand-in class per descriptor; classes live as long as the process.
const AIBinder_Class* standInClass(const std::string& descriptor) {
    static std::mutex mutex;
    // The map is never deleted, so its classes stay usable for binders that are still alive while
    // the process exits.
    static std::map<std::string, AIBinder_Class*>* classes =
            new std::map<std::string, AIBinder_Class*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto [entry, added] = classes->try_emplace(descriptor, nullptr);
    if (added) {
        // The name points into the map's key, which a std::map does not move when other entries
        // are added.
        entry->second = AIBinder_Class_define(entry->first.c_str(), adoptHandler, deleteHandler,
                                              callHandler);
    }
    return entry->second;
}

// The kinds of field in the package's parcels.
enum class Field { kInt32, kBytes, kBinder, kString };

constexpr transaction_code_t kGetInterfaceVersion = 0x00FFFFFF;
constexpr transaction_code_t kGetInterfaceHash = 0x00FFFFFE;

// The fields after the interface token of a request.
std::vector<Field> requestFields(const std::string& descriptor, transaction_code_t code) {
    // Requests for the version and the hash carry no fields, and an unknown code is likewise sent
    // on with the token alone.
    if (code != FIRST_CALL_TRANSACTION) {
        return {};
    }
    if (descriptor == ITransport::descriptor) {
        // In the order of invokeCmd's arguments: data1, param1, param2, data2, callback.
        return {Field::kBytes, Field::kInt32, Field::kInt32, Field::kBytes, Field::kBinder};
    }
    if (descriptor == IInvokeCmdCB::descriptor) {
        return {Field::kInt32, Field::kBytes, Field::kBytes};
    }
    return {};
}

// The fields after an OK status header of a reply.
std::vector<Field> replyFields(const std::string& descriptor, transaction_code_t code) {
    // Both interfaces use the same codes for version and hash, so these are settled before the
    // descriptor is looked at.
    if (code == kGetInterfaceVersion) {
        return {Field::kInt32};
    }
    if (code == kGetInterfaceHash) {
        return {Field::kString};
    }
    if (code == FIRST_CALL_TRANSACTION && descriptor == ITransport::descriptor) {
        // This is invokeCmd's ret; onValues returns nothing beyond its status and falls through to
        // the empty list.
        return {Field::kInt32};
    }
    return {};
}

// Reading moves `from` forward, so fields must be copied in the order they were written. A failed
// read returns its status and writes nothing to `to`.
binder_status_t copyField(Field field, const AParcel* from, AParcel* to,
                          const TransactionObserver& observer) {
    binder_status_t status = STATUS_OK;
    switch (field) {
        case Field::kInt32: {
            int32_t value = 0;
            status = AParcel_readInt32(from, &value);
            return status == STATUS_OK ? AParcel_writeInt32(to, value) : status;
        }
        case Field::kBytes: {
            std::vector<uint8_t> bytes;
            status = AParcel_readByteArray(from, &bytes, ndk::AParcel_stdVectorAllocator);
            return status == STATUS_OK
                           ? AParcel_writeByteArray(to, reinterpret_cast<int8_t*>(bytes.data()),
                                                    static_cast<int32_t>(bytes.size()))
                           : status;
        }
        case Field::kString: {
            std::string text;
            status = AParcel_readString(from, &text, ndk::AParcel_stdStringAllocator);
            return status == STATUS_OK
                           ? AParcel_writeString(to, text.data(), static_cast<int32_t>(text.size()))
                           : status;
        }
        case Field::kBinder: {
            ndk::SpAIBinder binder;
            status = AParcel_readStrongBinder(from, binder.outPtr());
            // A null binder is a successful read, and it is passed on as null below; this is how a
            // call without a callback crosses.
            if (status != STATUS_OK) {
                return status;
            }
            // The receiver must see a binder it cannot take as a local object.
            ndk::SpAIBinder carried =
                    binder.get() == nullptr ? binder : makeLoopback(binder, observer);
            // The parcel takes its own reference, so the new loopback outlives `carried`.
            return AParcel_writeStrongBinder(to, carried.get());
        }
    }
    return STATUS_BAD_VALUE;
}

binder_status_t copyFields(const std::vector<Field>& fields, const AParcel* from, AParcel* to,
                           const TransactionObserver& observer) {
    for (Field field : fields) {
        // Stops at the first failure and leaves `to` partly filled; carry() then returns the
        // error, and a partly filled request is not sent.
        if (binder_status_t status = copyField(field, from, to, observer); status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

// Carries one transaction to `target` and its reply back, as a remote process would:
// a failed transaction comes back as its code, a reply field by field.
binder_status_t carry(AIBinder* target, const std::string& descriptor,
                      const TransactionObserver& observer, transaction_code_t code,
                      const AParcel* in, AParcel* out) {
    // Told before anything is copied, so transactions that fail later are seen as well, and an
    // outer call is seen before the calls it causes.
    if (observer) {
        observer(descriptor.c_str(), code);
    }
    ndk::ScopedParcel request;
    // This writes the interface token for the target's class into the new parcel, which is why the
    // layouts start after the token.
    binder_status_t status = AIBinder_prepareTransaction(target, request.outPtr());
    if (status == STATUS_OK) {
        status = copyFields(requestFields(descriptor, code), in, request.get(), observer);
    }
    ndk::ScopedParcel reply;
    if (status == STATUS_OK) {
        // The transaction takes over the request parcel and clears the pointer, so the
        // ScopedParcel does not free it again. The call is not one-way, so there is a reply to
        // read.
        status = AIBinder_transact(target, code, request.outPtr(), reply.outPtr(),
                                   FLAG_PRIVATE_VENDOR);
    }
    if (status != STATUS_OK) {
        return status;
    }
    ndk::ScopedStatus header;
    status = AParcel_readStatusHeader(reply.get(), header.outPtr());
    if (status == STATUS_OK) {
        // The target's own error, such as a service-specific one, travels in this header. The
        // fields are then skipped and carry() returns STATUS_OK, because the transaction itself
        // worked.
        status = AParcel_writeStatusHeader(out, header.get());
    }
    if (status == STATUS_OK && AStatus_isOk(header.get())) {
        status = copyFields(replyFields(descriptor, code), reply.get(), out, observer);
    }
    return status;
}

}  // namespace

ndk::SpAIBinder makeStandIn(const std::string& descriptor, TransactionHandler handler) {
    const AIBinder_Class* clazz = standInClass(descriptor);
    // Without a class no binder can be made; the caller gets an empty one and the handler is
    // dropped.
    if (clazz == nullptr) {
        return ndk::SpAIBinder();
    }
    // The binder's destroy callback deletes the handler.
    return ndk::SpAIBinder(AIBinder_new(clazz, new TransactionHandler(std::move(handler))));
}

ndk::SpAIBinder makeLoopback(const ndk::SpAIBinder& target, TransactionObserver observer) {
    const AIBinder_Class* targetClass = AIBinder_getClass(target.get());
    // The descriptor comes from the target's class and selects the field layouts, so a binder
    // without a class gives an empty result.
    if (targetClass == nullptr) {
        return ndk::SpAIBinder();
    }
    std::string descriptor = AIBinder_Class_getDescriptor(targetClass);
    return makeStandIn(descriptor, [target, descriptor, observer](transaction_code_t code,
                                                                  const AParcel* in,
                                                                  AParcel* out) {
        return carry(target.get(), descriptor, observer, code, in, out);
    });
}

}  // namespace loopback
