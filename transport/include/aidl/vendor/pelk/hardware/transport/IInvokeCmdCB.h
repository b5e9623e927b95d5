// IInvokeCmdCB: the callback that a client hands to ITransport::invokeCmd and on which
// the service reports values through onValues.
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_interface_utils.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::pelk::hardware::transport {

// The callback interface. Objects are a proxy (BpInvokeCmdCB) for a callback of
// another process, a client's own callback (a subclass of BnInvokeCmdCB), or the
// default implementation (IInvokeCmdCBDefault); all are made with
// ndk::SharedRefBase::create and owned through std::shared_ptr.
//
// Methods may be called from any thread. The statics are written at load and read-only
// afterwards, except default_impl, which setDefaultImpl replaces without a lock: install
// it before any proxy of this interface is used.
class __attribute__((visibility("default"))) IInvokeCmdCB : public ndk::ICInterface {
  public:
    // "vendor.pelk.hardware.transport.IInvokeCmdCB": the interface token of every
    // request to a callback, and the descriptor of the callback's binder class.
    static const char* descriptor;
    // The interface hash, 40 lowercase hexadecimal digits. Built at load before the
    // callback's binder class is defined (the priority orders it; IInvokeCmdCB.cpp
    // gives the whole load order); modules that define it too may share one copy.
    static inline std::string hash __attribute__((init_priority(1000))) =
            "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";
    // The interface version; the package is frozen at 1.
    static constexpr int32_t version = 1;
    // The implementation that proxies call instead when the remote does not know a
    // transaction; empty until setDefaultImpl, released when the library is unloaded.
    static std::shared_ptr<IInvokeCmdCB> default_impl;

    IInvokeCmdCB();
    ~IInvokeCmdCB() override;

    // The local object behind `binder`, a new proxy when the binder is a callback
    // without an object in this process, or empty (null binder, other interface).
    static std::shared_ptr<IInvokeCmdCB> fromBinder(const ndk::SpAIBinder& binder);
    // Writes the binder of `instance` as a strong binder; an empty pointer, or an
    // object without a binder, travels as a null binder.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IInvokeCmdCB>& instance);
    // Reads a strong binder and replaces `*instance` with fromBinder of it; after a
    // failed read `*instance` keeps its value.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IInvokeCmdCB>* instance);
    // Installs `impl` as default_impl and returns true; an empty `impl` changes nothing
    // and returns false.
    static bool setDefaultImpl(const std::shared_ptr<IInvokeCmdCB>& impl);
    // default_impl itself (not a copy), so a later replacement shows through it.
    static const std::shared_ptr<IInvokeCmdCB>& getDefaultImpl();

    // Values reported by the service for one invokeCmd. Two-way: the service waits
    // until the callback has returned.
    virtual ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                                       const std::vector<uint8_t>& data2) = 0;
    // The version of the object behind this interface, written to `*version` only on
    // an OK status.
    virtual ndk::ScopedStatus getInterfaceVersion(int32_t* version) = 0;
    // The hash of the object behind this interface, written to `*hash` only on an OK
    // status.
    virtual ndk::ScopedStatus getInterfaceHash(std::string* hash) = 0;
};

}  // namespace aidl::vendor::pelk::hardware::transport
