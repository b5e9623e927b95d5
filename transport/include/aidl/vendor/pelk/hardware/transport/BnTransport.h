// BnTransport: the base of a service's implementation.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

namespace aidl::vendor::pelk::hardware::transport {

// A service derives its implementation from this class, supplies invokeCmd and makes
// it with ndk::SharedRefBase::create. Its binder (asBinder) is made on demand and keeps
// the object alive; transactions on it reach invokeCmd. The version and hash are
// answered from the package's constants.
//
// invokeCmd may run on several threads at once, also for one object; an implementation
// that cannot take that guards itself.
class __attribute__((visibility("default"))) BnTransport : public ndk::BnCInterface<ITransport> {
  public:
    BnTransport();
    ~BnTransport() override;

    // Writes ITransport::version and returns OK.
    ndk::ScopedStatus getInterfaceVersion(int32_t* version) final;
    // Writes ITransport::hash and returns OK.
    ndk::ScopedStatus getInterfaceHash(std::string* hash) final;

  protected:
    // A new binder of the service's class for this object, marked stable across
    // partitions; none when the platform refused the class at load.
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::pelk::hardware::transport
