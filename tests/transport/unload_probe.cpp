// A module that installs default implementations of both interfaces held nowhere else,
// and reports their destruction: the unload test loads the bindings through it.
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCBDefault.h>
#include <aidl/vendor/pelk/hardware/transport/ITransportDefault.h>

#include <string>

namespace {

using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCBDefault;
using aidl::vendor::pelk::hardware::transport::ITransport;
using aidl::vendor::pelk::hardware::transport::ITransportDefault;

using OnDestroyed = void (*)(const char* which);

class NotifyingTransportDefault : public ITransportDefault {
  public:
    explicit NotifyingTransportDefault(OnDestroyed onDestroyed) : onDestroyed_(onDestroyed) {}
    ~NotifyingTransportDefault() override { onDestroyed_("ITransport default"); }

  private:
    OnDestroyed onDestroyed_;
};

class NotifyingCallbackDefault : public IInvokeCmdCBDefault {
  public:
    explicit NotifyingCallbackDefault(OnDestroyed onDestroyed) : onDestroyed_(onDestroyed) {}
    ~NotifyingCallbackDefault() override { onDestroyed_("IInvokeCmdCB default"); }

  private:
    OnDestroyed onDestroyed_;
};

}  // namespace

// Installs one default implementation per interface; true when both were installed.
extern "C" __attribute__((visibility("default"))) bool transportProbeInstallDefaults(
        OnDestroyed onDestroyed) {
    return ITransport::setDefaultImpl(
                   ndk::SharedRefBase::create<NotifyingTransportDefault>(onDestroyed)) &&
           IInvokeCmdCB::setDefaultImpl(
                   ndk::SharedRefBase::create<NotifyingCallbackDefault>(onDestroyed));
}

// The probe's own view of ITransport::hash, which it defines too, as every module that
// uses the hash does.
extern "C" __attribute__((visibility("default"))) const std::string* transportProbeHash() {
    return &ITransport::hash;
}
