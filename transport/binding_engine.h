// The one generic engine under the package's typed classes: the proxies' call with its
// fall-back and its version and hash caches, the dispatch of incoming transactions with
// the answers to the meta codes, binder creation, and the conversions between binders
// and interfaces. The typed code in ITransport.cpp and IInvokeCmdCB.cpp marshals its own
// fields and leaves the rest to these templates.
//
// Everything here is private to the library (hidden, never exported).
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_interface_utils.h>
#include <binder/binder_parcel.h>
#include <binder/binder_parcel_utils.h>
#include <binder/binder_stability.h>
#include <binder/binder_status.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace aidl::vendor::pelk::hardware::transport::internal {

// Codes that every interface of the package answers from its own constants.
inline constexpr transaction_code_t kGetInterfaceVersion = 0x00FFFFFF;
inline constexpr transaction_code_t kGetInterfaceHash = 0x00FFFFFE;
// The code of the one method of each interface.
inline constexpr transaction_code_t kMethodCode = FIRST_CALL_TRANSACTION;
// Every call waits for its reply and is marked as coming from code built for vendor.
inline constexpr binder_flags_t kTransactionFlags = FLAG_PRIVATE_VENDOR;
// A proxy's version and hash caches hold these until a remote has answered.
inline constexpr int32_t kUnknownVersion = -1;
inline constexpr const char* kUnknownHash = "-1";

// A request writer for calls without fields.
inline binder_status_t writeNoFields(AParcel* /*request*/) {
    return STATUS_OK;
}

// A result reader for calls whose reply ends with the status header.
inline binder_status_t readNoFields(const AParcel* /*reply*/) {
    return STATUS_OK;
}

// One two-way call of a proxy of `Interface` on `binder`:
// - `writeRequest(AParcel*)` writes the request fields and returns the first failing
//   write's status; nothing is sent then;
// - when the remote does not know `code` (the transport code, never a status inside a
//   reply) and `Interface::default_impl` is installed, `callDefault(Interface&)` answers
//   instead, and its status is returned unchanged;
// - after an OK status header, `readResult(const AParcel*)` reads the result fields.
// A remote's error status comes back unchanged; any other failure as a status made
// from the failing call's code. Both parcels are released on every path.
template <typename Interface, typename WriteRequest, typename CallDefault, typename ReadResult>
ndk::ScopedStatus call(AIBinder* binder, transaction_code_t code, WriteRequest&& writeRequest,
                       CallDefault&& callDefault, ReadResult&& readResult) {
    ndk::ScopedStatus result;
    ndk::ScopedParcel request;
    ndk::ScopedParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(binder, request.outPtr());
    if (status == STATUS_OK) {
        status = writeRequest(request.get());
    }
    if (status == STATUS_OK) {
        status = AIBinder_transact(binder, code, request.outPtr(), reply.outPtr(),
                                   kTransactionFlags);
        // The fall-back is read without a reference of its own: it is installed before
        // any call can reach it and not replaced while one may use it.
        if (status == STATUS_UNKNOWN_TRANSACTION && Interface::default_impl != nullptr) {
            result = callDefault(*Interface::default_impl);
            return result;
        }
    }
    if (status == STATUS_OK) {
        status = AParcel_readStatusHeader(reply.get(), result.outPtr());
        if (status == STATUS_OK && !AStatus_isOk(result.get())) {
            return result;
        }
    }
    if (status == STATUS_OK) {
        status = readResult(reply.get());
        // The OK status the header gave is the answer: no second status to make.
        if (status == STATUS_OK) {
            return result;
        }
    }
    result.reset(AStatus_fromStatus(status));
    return result;
}

// getInterfaceVersion of a proxy: the cache when a remote has answered, else one call.
// Only a successful remote answer other than kUnknownVersion is kept; a default
// implementation's answer never is.
template <typename Interface>
ndk::ScopedStatus getInterfaceVersion(AIBinder* binder, std::atomic<int32_t>* cachedVersion,
                                      int32_t* version) {
    // The cache changes once, from kUnknownVersion to the remote's answer, so a
    // relaxed read sees either value and both are handled.
    int32_t cached = cachedVersion->load(std::memory_order_relaxed);
    if (cached != kUnknownVersion) {
        *version = cached;
        return ndk::ScopedStatus(AStatus_fromStatus(STATUS_OK));
    }
    return call<Interface>(
            binder, kGetInterfaceVersion, writeNoFields,
            [version](Interface& fallback) { return fallback.getInterfaceVersion(version); },
            [version, cachedVersion](const AParcel* reply) {
                binder_status_t status = AParcel_readInt32(reply, version);
                if (status == STATUS_OK) {
                    cachedVersion->store(*version, std::memory_order_relaxed);
                }
                return status;
            });
}

// getInterfaceHash of a proxy, serialised by `mutex` for the whole call (the fall-back
// included), so that concurrent first calls send one transaction after another and
// later ones answer from the cache. The cache counts as unset exactly while it holds
// kUnknownHash; an empty remote hash is kept, a default implementation's never.
template <typename Interface>
ndk::ScopedStatus getInterfaceHash(AIBinder* binder, std::mutex* mutex, std::string* cachedHash,
                                   std::string* hash) {
    std::lock_guard<std::mutex> lock(*mutex);
    if (*cachedHash != kUnknownHash) {
        *hash = *cachedHash;
        return ndk::ScopedStatus(AStatus_fromStatus(STATUS_OK));
    }
    return call<Interface>(
            binder, kGetInterfaceHash, writeNoFields,
            [hash](Interface& fallback) { return fallback.getInterfaceHash(hash); },
            [hash, cachedHash](const AParcel* reply) {
                binder_status_t status =
                        AParcel_readString(reply, hash, ndk::AParcel_stdStringAllocator);
                if (status == STATUS_OK) {
                    *cachedHash = *hash;
                }
                return status;
            });
}

// The reply of a meta code: an OK status header, then the value that `writeValue`
// writes. Returns the first failing write's status.
template <typename WriteValue>
binder_status_t answerMeta(AParcel* reply, WriteValue&& writeValue) {
    ndk::ScopedStatus ok(AStatus_newOk());
    binder_status_t status = AParcel_writeStatusHeader(reply, ok.get());
    if (status != STATUS_OK) {
        return status;
    }
    return writeValue(reply);
}

// The reply of a method: the implementation's status and, only when it is OK, the
// result fields that `writeResult` writes. An error status of the implementation
// travels inside the reply, so the transaction itself succeeds.
template <typename WriteResult>
binder_status_t writeMethodReply(AParcel* reply, const ndk::ScopedStatus& status,
                                 WriteResult&& writeResult) {
    binder_status_t written = AParcel_writeStatusHeader(reply, status.get());
    if (written != STATUS_OK) {
        return written;
    }
    if (!AStatus_isOk(status.get())) {
        return STATUS_OK;
    }
    return writeResult(reply);
}

// The transaction callback of `Interface`'s binder class. The meta codes are answered
// from the package's constants without the implementation; the method code goes to
// `serveMethod(Interface&, const AParcel*, AParcel*)` with the implementation held for
// the whole call; every other code is unknown. A method call on a binder without an
// implementation attached reads nothing and is answered as a dead object.
template <typename Interface, typename ServeMethod>
binder_status_t dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in,
                         AParcel* out, ServeMethod&& serveMethod) {
    std::shared_ptr<ndk::ICInterface> impl = ndk::ICInterface::getAttachedInterface(binder);
    switch (code) {
        case kGetInterfaceVersion:
            return answerMeta(out, [](AParcel* reply) {
                return AParcel_writeInt32(reply, Interface::version);
            });
        case kGetInterfaceHash: {
            const std::string hash = Interface::hash;
            return answerMeta(out, [&hash](AParcel* reply) {
                return AParcel_writeString(reply, hash.data(), static_cast<int32_t>(hash.size()));
            });
        }
        case kMethodCode:
            if (impl == nullptr) {
                return STATUS_DEAD_OBJECT;
            }
            // Binders of the interface's class are made only for its stubs.
            return serveMethod(static_cast<Interface&>(*impl), in, out);
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// A new local binder of `clazz` for `object`, marked stable across partitions. No
// binder when the class is missing because the platform refused it at load.
inline ndk::SpAIBinder createBinder(const AIBinder_Class* clazz, ndk::ICInterface* object) {
    AIBinder* binder = clazz != nullptr ? AIBinder_new(clazz, object) : nullptr;
    if (binder != nullptr) {
        AIBinder_markVintfStability(binder);
    }
    // Made in the caller's holder, which adopts the reference AIBinder_new made: a named
    // holder returned from one of two places would be copied out, counting up and down.
    return ndk::SpAIBinder(binder);
}

// The interface for `binder`: the local object attached to it, a new `Proxy` over a
// binder that may be used as `clazz` but has no object here, a new `Proxy` over a binder
// of another class with the same descriptor, or empty (null, or another interface).
template <typename Interface, typename Proxy>
std::shared_ptr<Interface> fromBinder(const ndk::SpAIBinder& binder, const AIBinder_Class* clazz) {
    if (AIBinder_associateClass(binder.get(), clazz)) {
        std::shared_ptr<ndk::ICInterface> attached =
                ndk::ICInterface::getAttachedInterface(binder.get());
        if (attached != nullptr) {
            return std::static_pointer_cast<Interface>(attached);
        }
        return ndk::SharedRefBase::create<Proxy>(binder);
    }
    const AIBinder_Class* existing = AIBinder_getClass(binder.get());
    if (existing == nullptr) {
        return nullptr;
    }
    if (std::strcmp(AIBinder_Class_getDescriptor(existing), Interface::descriptor) == 0) {
        return ndk::SharedRefBase::create<Proxy>(binder);
    }
    return nullptr;
}

// Writes the binder of `instance` (null for an empty pointer or an object without a
// binder); the parcel keeps its own reference.
template <typename Interface>
binder_status_t writeToParcel(AParcel* parcel, const std::shared_ptr<Interface>& instance) {
    if (instance == nullptr) {
        return AParcel_writeStrongBinder(parcel, nullptr);
    }
    ndk::SpAIBinder binder = instance->asBinder();
    return AParcel_writeStrongBinder(parcel, binder.get());
}

// Reads a binder and replaces `*instance` with its interface (empty for null); after a
// failed read `*instance` is left as it was.
template <typename Interface>
binder_status_t readFromParcel(const AParcel* parcel, std::shared_ptr<Interface>* instance) {
    ndk::SpAIBinder binder;
    binder_status_t status = AParcel_readStrongBinder(parcel, binder.outPtr());
    if (status == STATUS_OK) {
        *instance = Interface::fromBinder(binder);
    }
    return status;
}

// Installs `impl` as `Interface::default_impl`; an empty pointer changes nothing. The
// new reference is taken before the old one is dropped, so reinstalling the stored
// implementation keeps it alive.
template <typename Interface>
bool setDefaultImpl(const std::shared_ptr<Interface>& impl) {
    if (impl == nullptr) {
        return false;
    }
    Interface::default_impl = impl;
    return true;
}

}  // namespace aidl::vendor::pelk::hardware::transport::internal
