// ITransport: the hardware service's interface.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>

#include <binder/binder_auto_utils.h>
#include <binder/binder_interface_utils.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::pelk::hardware::transport {

// The service interface. Objects are a proxy (BpTransport) for a service of another
// process, a service's own implementation (a subclass of BnTransport), or the default
// implementation (ITransportDefault); all are made with ndk::SharedRefBase::create and
// owned through std::shared_ptr.
//
// Methods may be called from any thread. The statics are written at load and read-only
// afterwards, except default_impl, which setDefaultImpl replaces without a lock: install
// it before any proxy of this interface is used.
class __attribute__((visibility("default"))) ITransport : public ndk::ICInterface {
  public:
    // "vendor.pelk.hardware.transport.ITransport": the interface token of every request
    // to the service, and the descriptor of the service's binder class.
    static const char* descriptor;
    // The interface hash, the same text as IInvokeCmdCB::hash. Built at load after the
    // callback's binder class is defined and before the service's (the priority orders
    // it; IInvokeCmdCB.cpp gives the whole load order); modules that define it too may
    // share one copy.
    static inline std::string hash __attribute__((init_priority(1002))) =
            "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";
    // The interface version; the package is frozen at 1.
    static constexpr int32_t version = 1;
    // The implementation that proxies call instead when the remote does not know a
    // transaction; empty until setDefaultImpl, released when the library is unloaded.
    static std::shared_ptr<ITransport> default_impl;

    ITransport();
    ~ITransport() override;

    // The local object behind `binder`, a new proxy when the binder is a service
    // without an object in this process, or empty (null binder, other interface).
    static std::shared_ptr<ITransport> fromBinder(const ndk::SpAIBinder& binder);
    // Writes the binder of `instance` as a strong binder; an empty pointer, or an
    // object without a binder, travels as a null binder.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ITransport>& instance);
    // Reads a strong binder and replaces `*instance` with fromBinder of it; after a
    // failed read `*instance` keeps its value.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ITransport>* instance);
    // Installs `impl` as default_impl and returns true; an empty `impl` changes nothing
    // and returns false.
    static bool setDefaultImpl(const std::shared_ptr<ITransport>& impl);
    // default_impl itself (not a copy), so a later replacement shows through it.
    static const std::shared_ptr<ITransport>& getDefaultImpl();

    // One command: two byte vectors and two values, and a callback (possibly empty) on
    // which the service reports values, now or later. `*ret` is written only on an OK
    // status. A vector longer than 2147483647 bytes cannot travel and is refused by a
    // proxy with STATUS_BAD_VALUE before anything is sent.
    virtual ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                        int32_t param2, const std::vector<uint8_t>& data2,
                                        const std::shared_ptr<IInvokeCmdCB>& callback,
                                        int32_t* ret) = 0;
    // The version of the object behind this interface, written to `*version` only on
    // an OK status.
    virtual ndk::ScopedStatus getInterfaceVersion(int32_t* version) = 0;
    // The hash of the object behind this interface, written to `*hash` only on an OK
    // status.
    virtual ndk::ScopedStatus getInterfaceHash(std::string* hash) = 0;
};

}  // namespace aidl::vendor::pelk::hardware::transport
