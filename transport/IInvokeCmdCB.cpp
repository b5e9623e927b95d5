// IInvokeCmdCB: the callback interface's statics, its default implementation, proxy,
// stub, transaction dispatch, conversions and load-time registration.
//
// Load order. Loading the library runs four initialisers, ordered by their
// init_priority, so that neither the link order nor the order of the sources matters:
//   1000  IInvokeCmdCB::hash                          (IInvokeCmdCB.h)
//   1001  the registration of IInvokeCmdCB's class   (here)
//   1002  ITransport::hash                            (ITransport.h)
//   1003  the registration of ITransport's class     (ITransport.cpp)
// Each registration is the initialiser of its interface's default_impl: it defines the
// binder class, and once it has returned the compiler puts the destruction of
// default_impl on the library's exit list, as it put each hash's destruction there when
// the hash was built. The exit list thus holds IInvokeCmdCB::hash,
// IInvokeCmdCB::default_impl, ITransport::hash, ITransport::default_impl, and
// unloading runs it in reverse. The class handles are never released.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BpInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCBDefault.h>

#include <iterator>

#include "argument_bytes.h"
#include "binding_engine.h"
#include "byte_arrays.h"

namespace aidl::vendor::pelk::hardware::transport {
namespace {

// Entry 0 names code 1; the meta codes have no name.
const char* invoke_cmd_cb_code_to_function[] = {"onValues"};
// The callback's binder class: written once at load, null if the platform refused it.
AIBinder_Class* invoke_cmd_cb_class = nullptr;

// onValues: param, data1, data2; the reply is the status header alone.
binder_status_t serveOnValues(IInvokeCmdCB& impl, const AParcel* in, AParcel* out) {
    int32_t param = 0;
    internal::ArgumentBytes data1Bytes;
    std::vector<uint8_t>& data1 = data1Bytes.get();
    internal::ArgumentBytes data2Bytes;
    std::vector<uint8_t>& data2 = data2Bytes.get();
    binder_status_t status = AParcel_readInt32(in, &param);
    if (status == STATUS_OK) {
        status = internal::readByteArray(in, &data1);
    }
    if (status == STATUS_OK) {
        status = internal::readByteArray(in, &data2);
    }
    if (status != STATUS_OK) {
        return status;
    }
    ndk::ScopedStatus result = impl.onValues(param, data1, data2);
    return internal::writeMethodReply(out, result, internal::writeNoFields);
}

binder_status_t _aidl_vendor_pelk_hardware_transport_IInvokeCmdCB_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return internal::dispatch<IInvokeCmdCB>(binder, code, in, out, serveOnValues);
}

// The registration at load; see the load order at the top of this file.
std::shared_ptr<IInvokeCmdCB> registerInvokeCmdCBClass() {
    invoke_cmd_cb_class = ndk::ICInterface::defineBinderClass(
            IInvokeCmdCB::descriptor,
            _aidl_vendor_pelk_hardware_transport_IInvokeCmdCB_onTransact,
            invoke_cmd_cb_code_to_function, std::size(invoke_cmd_cb_code_to_function));
    return nullptr;
}

}  // namespace

const char* IInvokeCmdCB::descriptor = "vendor.pelk.hardware.transport.IInvokeCmdCB";

std::shared_ptr<IInvokeCmdCB> IInvokeCmdCB::default_impl
        __attribute__((init_priority(1001))) = registerInvokeCmdCBClass();

// --- IInvokeCmdCB ---

IInvokeCmdCB::IInvokeCmdCB() = default;
IInvokeCmdCB::~IInvokeCmdCB() = default;

std::shared_ptr<IInvokeCmdCB> IInvokeCmdCB::fromBinder(const ndk::SpAIBinder& binder) {
    return internal::fromBinder<IInvokeCmdCB, BpInvokeCmdCB>(binder, invoke_cmd_cb_class);
}

binder_status_t IInvokeCmdCB::writeToParcel(AParcel* parcel,
                                            const std::shared_ptr<IInvokeCmdCB>& instance) {
    return internal::writeToParcel(parcel, instance);
}

binder_status_t IInvokeCmdCB::readFromParcel(const AParcel* parcel,
                                             std::shared_ptr<IInvokeCmdCB>* instance) {
    return internal::readFromParcel(parcel, instance);
}

bool IInvokeCmdCB::setDefaultImpl(const std::shared_ptr<IInvokeCmdCB>& impl) {
    return internal::setDefaultImpl(impl);
}

const std::shared_ptr<IInvokeCmdCB>& IInvokeCmdCB::getDefaultImpl() {
    return default_impl;
}

// --- IInvokeCmdCBDefault ---

ndk::ScopedStatus IInvokeCmdCBDefault::onValues(int32_t /*param*/,
                                                const std::vector<uint8_t>& /*data1*/,
                                                const std::vector<uint8_t>& /*data2*/) {
    return ndk::ScopedStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

ndk::ScopedStatus IInvokeCmdCBDefault::getInterfaceVersion(int32_t* version) {
    *version = 0;
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::ScopedStatus IInvokeCmdCBDefault::getInterfaceHash(std::string* hash) {
    hash->clear();
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::SpAIBinder IInvokeCmdCBDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool IInvokeCmdCBDefault::isRemote() {
    return false;
}

// --- BpInvokeCmdCB ---

BpInvokeCmdCB::BpInvokeCmdCB(const ndk::SpAIBinder& binder)
    : BpCInterface(binder),
      cached_version(internal::kUnknownVersion),
      cached_hash(internal::kUnknownHash) {}

BpInvokeCmdCB::~BpInvokeCmdCB() = default;

ndk::ScopedStatus BpInvokeCmdCB::onValues(int32_t param, const std::vector<uint8_t>& data1,
                                          const std::vector<uint8_t>& data2) {
    return internal::call<IInvokeCmdCB>(
            binder.get(), internal::kMethodCode,
            [&](AParcel* request) {
                binder_status_t status = AParcel_writeInt32(request, param);
                if (status == STATUS_OK) {
                    status = internal::writeByteArray(request, data1);
                }
                if (status == STATUS_OK) {
                    status = internal::writeByteArray(request, data2);
                }
                return status;
            },
            [&](IInvokeCmdCB& fallback) { return fallback.onValues(param, data1, data2); },
            internal::readNoFields);
}

ndk::ScopedStatus BpInvokeCmdCB::getInterfaceVersion(int32_t* version) {
    return internal::getInterfaceVersion<IInvokeCmdCB>(binder.get(), &cached_version, version);
}

ndk::ScopedStatus BpInvokeCmdCB::getInterfaceHash(std::string* hash) {
    return internal::getInterfaceHash<IInvokeCmdCB>(binder.get(), &cached_hash_mutex,
                                                    &cached_hash, hash);
}

// --- BnInvokeCmdCB ---

BnInvokeCmdCB::BnInvokeCmdCB() = default;
BnInvokeCmdCB::~BnInvokeCmdCB() = default;

ndk::ScopedStatus BnInvokeCmdCB::getInterfaceVersion(int32_t* version) {
    *version = IInvokeCmdCB::version;
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::ScopedStatus BnInvokeCmdCB::getInterfaceHash(std::string* hash) {
    *hash = IInvokeCmdCB::hash;
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::SpAIBinder BnInvokeCmdCB::createBinder() {
    return internal::createBinder(invoke_cmd_cb_class, this);
}

}  // namespace aidl::vendor::pelk::hardware::transport
