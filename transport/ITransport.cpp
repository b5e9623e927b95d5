// ITransport: the service interface's statics, its default implementation, proxy,
// stub, transaction dispatch, conversions and load-time registration. The load order
// of the whole library is described at the top of IInvokeCmdCB.cpp.
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/BpTransport.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <aidl/vendor/pelk/hardware/transport/ITransportDefault.h>

#include <iterator>

#include "argument_bytes.h"
#include "binding_engine.h"
#include "byte_arrays.h"

namespace aidl::vendor::pelk::hardware::transport {
namespace {

// Entry 0 names code 1; the meta codes have no name.
const char* transport_code_to_function[] = {"invokeCmd"};
// The service's binder class: written once at load, null if the platform refused it.
AIBinder_Class* transport_class = nullptr;

// invokeCmd: data1, param1, param2, data2, callback; after an OK status the reply
// carries ret.
binder_status_t serveInvokeCmd(ITransport& impl, const AParcel* in, AParcel* out) {
    // Both vectors are borrowed from the calling thread's pool, and data1 and data2 are only
    // references into them. They go back to the pool when this function returns, so an
    // implementation that needs the bytes later must copy them. One call takes two of the four
    // pooled vectors, which leaves two for a call nested on the same thread.
    internal::ArgumentBytes data1Bytes;
    std::vector<uint8_t>& data1 = data1Bytes.get();
    int32_t param1 = 0;
    int32_t param2 = 0;
    internal::ArgumentBytes data2Bytes;
    std::vector<uint8_t>& data2 = data2Bytes.get();
    std::shared_ptr<IInvokeCmdCB> callback;
    // The reads must keep the order of the writes in BpTransport::invokeCmd. Exchanging param1 and
    // param2 on one side only would raise no error, since both are int32; the implementation would
    // just get them the wrong way round.
    binder_status_t status = internal::readByteArray(in, &data1);
    if (status == STATUS_OK) {
        status = AParcel_readInt32(in, &param1);
    }
    if (status == STATUS_OK) {
        status = AParcel_readInt32(in, &param2);
    }
    if (status == STATUS_OK) {
        status = internal::readByteArray(in, &data2);
    }
    if (status == STATUS_OK) {
        status = IInvokeCmdCB::readFromParcel(in, &callback);
    }
    // The first failed read skips the later ones and ends here, so the implementation never runs
    // with half-read arguments.
    if (status != STATUS_OK) {
        return status;
    }
    // Starts at 0 so that an implementation which returns OK without setting it sends 0 and not an
    // indeterminate value.
    int32_t ret = 0;
    ndk::ScopedStatus result = impl.invokeCmd(data1, param1, param2, data2, callback, &ret);
    // The lambda copies ret here, after invokeCmd has filled it; creating it before the call would
    // send the initial 0.
    return internal::writeMethodReply(
            out, result, [ret](AParcel* reply) { return AParcel_writeInt32(reply, ret); });
}

binder_status_t _aidl_vendor_pelk_hardware_transport_ITransport_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return internal::dispatch<ITransport>(binder, code, in, out, serveInvokeCmd);
}

// The registration at load; see the load order at the top of IInvokeCmdCB.cpp.
std::shared_ptr<ITransport> registerTransportClass() {
    // transport_class is constant-initialised to null before any dynamic initialiser runs, so the
    // value stored here is not overwritten later in the load.
    transport_class = ndk::ICInterface::defineBinderClass(
            ITransport::descriptor, _aidl_vendor_pelk_hardware_transport_ITransport_onTransact,
            transport_code_to_function, std::size(transport_code_to_function));
    // The null becomes the first value of default_impl: there is no fallback until setDefaultImpl
    // installs one.
    return nullptr;
}

}  // namespace

// A string literal makes this constant initialisation, so the pointer is already set when the
// registration below reads it, whatever the priorities.
const char* ITransport::descriptor = "vendor.pelk.hardware.transport.ITransport";

// The initialiser is run for its side effect of filling transport_class. Code run by an
// initialiser of an earlier priority would still see a null class in fromBinder and createBinder.
std::shared_ptr<ITransport> ITransport::default_impl
        __attribute__((init_priority(1003))) = registerTransportClass();

// --- ITransport ---

ITransport::ITransport() = default;
ITransport::~ITransport() = default;

std::shared_ptr<ITransport> ITransport::fromBinder(const ndk::SpAIBinder& binder) {
    return internal::fromBinder<ITransport, BpTransport>(binder, transport_class);
}

binder_status_t ITransport::writeToParcel(AParcel* parcel,
                                          const std::shared_ptr<ITransport>& instance) {
    return internal::writeToParcel(parcel, instance);
}

binder_status_t ITransport::readFromParcel(const AParcel* parcel,
                                           std::shared_ptr<ITransport>* instance) {
    return internal::readFromParcel(parcel, instance);
}

bool ITransport::setDefaultImpl(const std::shared_ptr<ITransport>& impl) {
    return internal::setDefaultImpl(impl);
}

// Returns a reference to the static itself, not a copy; a caller that wants to keep the
// implementation should copy the shared_ptr.
const std::shared_ptr<ITransport>& ITransport::getDefaultImpl() {
    return default_impl;
}

// --- ITransportDefault ---

ndk::ScopedStatus ITransportDefault::invokeCmd(const std::vector<uint8_t>& /*data1*/,
                                               int32_t /*param1*/, int32_t /*param2*/,
                                               const std::vector<uint8_t>& /*data2*/,
                                               const std::shared_ptr<IInvokeCmdCB>& /*callback*/,
                                               int32_t* /*ret*/) {
    // Leaves ret untouched, so a caller must check the status before reading it.
    return ndk::ScopedStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

// Succeeds, unlike invokeCmd above, and gives 0 in place of ITransport::version, which the stub
// reports.
ndk::ScopedStatus ITransportDefault::getInterfaceVersion(int32_t* version) {
    *version = 0;
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::ScopedStatus ITransportDefault::getInterfaceHash(std::string* hash) {
    hash->clear();
    return ndk::ScopedStatus(AStatus_newOk());
}

// The default is a plain local object with no binder behind it, so it hands out a null one.
ndk::SpAIBinder ITransportDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool ITransportDefault::isRemote() {
    return false;
}

// --- BpTransport ---

BpTransport::BpTransport(const ndk::SpAIBinder& binder)
    : BpCInterface(binder),
      cached_version(internal::kUnknownVersion),
      cached_hash(internal::kUnknownHash) {}

BpTransport::~BpTransport() = default;

// The engine gets three steps: write the request, call the fallback, read the reply. The first two
// capture by reference, so they may run only while this call is in progress.
ndk::ScopedStatus BpTransport::invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                         int32_t param2, const std::vector<uint8_t>& data2,
                                         const std::shared_ptr<IInvokeCmdCB>& callback,
                                         int32_t* ret) {
    return internal::call<ITransport>(
            binder.get(), internal::kMethodCode,
            [&](AParcel* request) {
                // Must mirror the reads in serveInvokeCmd, field for field. After a failed write
                // the rest are skipped and that first error is returned.
                binder_status_t status = internal::writeByteArray(request, data1);
                if (status == STATUS_OK) {
                    status = AParcel_writeInt32(request, param1);
                }
                if (status == STATUS_OK) {
                    status = AParcel_writeInt32(request, param2);
                }
                if (status == STATUS_OK) {
                    status = internal::writeByteArray(request, data2);
                }
                if (status == STATUS_OK) {
                    status = IInvokeCmdCB::writeToParcel(request, callback);
                }
                return status;
            },
            [&](ITransport& fallback) {
                // The fallback gets the caller's own arguments and ret pointer, so it writes its
                // result directly, with no parcel in between.
                return fallback.invokeCmd(data1, param1, param2, data2, callback, ret);
            },
            [ret](const AParcel* reply) { return AParcel_readInt32(reply, ret); });
}

// The cache belongs to this proxy object and starts as kUnknownVersion, so another proxy for the
// same service has its own.
ndk::ScopedStatus BpTransport::getInterfaceVersion(int32_t* version) {
    return internal::getInterfaceVersion<ITransport>(binder.get(), &cached_version, version);
}

// The cached hash is a string, which threads sharing the proxy cannot read and replace at once, so
// its mutex goes along with it.
ndk::ScopedStatus BpTransport::getInterfaceHash(std::string* hash) {
    return internal::getInterfaceHash<ITransport>(binder.get(), &cached_hash_mutex,
                                                  &cached_hash, hash);
}

// --- BnTransport ---

BnTransport::BnTransport() = default;
BnTransport::~BnTransport() = default;

// Answers from the constant built into this library, so a client learns the version the service
// was built with, not its own.
ndk::ScopedStatus BnTransport::getInterfaceVersion(int32_t* version) {
    *version = ITransport::version;
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::ScopedStatus BnTransport::getInterfaceHash(std::string* hash) {
    *hash = ITransport::hash;
    return ndk::ScopedStatus(AStatus_newOk());
}

// Needs the class registered at load, so a binder can be made only after the initialiser of
// default_impl has run.
ndk::SpAIBinder BnTransport::createBinder() {
    return internal::createBinder(transport_class, this);
}

}  // namespace aidl::vendor::pelk::hardware::transport
