// BnInvokeCmdCB: the base of a client's own callback objects.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>

namespace aidl::vendor::pelk::hardware::transport {

// A client derives its callback from this class, supplies onValues and makes it with
// ndk::SharedRefBase::create. Its binder (asBinder) is made on demand and keeps the
// object alive; transactions on it reach onValues. The version and hash are answered
// from the package's constants.
//
// onValues may run on several threads at once, also for one object; an implementation
// that cannot take that guards itself.
class __attribute__((visibility("default"))) BnInvokeCmdCB
    : public ndk::BnCInterface<IInvokeCmdCB> {
  public:
    BnInvokeCmdCB();
    ~BnInvokeCmdCB() override;

    // Writes IInvokeCmdCB::version and returns OK.
    ndk::ScopedStatus getInterfaceVersion(int32_t* version) final;
    // Writes IInvokeCmdCB::hash and returns OK.
    ndk::ScopedStatus getInterfaceHash(std::string* hash) final;

  protected:
    // A new binder of the callback's class for this object, marked stable across
    // partitions; none when the platform refused the class at load.
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::pelk::hardware::transport
