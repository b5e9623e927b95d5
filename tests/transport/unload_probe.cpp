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

// A default implementation that reports its destruction as `which`; stateless
// otherwise, so any thread may call it.
template <typename Default>
class Notifying : public Default {
  public:
    Notifying(OnDestroyed onDestroyed, const char* which)
        : onDestroyed_(onDestroyed), which_(which) {}
    ~Notifying() override { onDestroyed_(which_); }

  private:
    OnDestroyed onDestroyed_;
    const char* which_;
};

}  // namespace

// Installs one default implementation per interface; true when both were installed.
extern "C" __attribute__((visibility("default"))) bool transportProbeInstallDefaults(
        OnDestroyed onDestroyed) {
    auto service = ndk::SharedRefBase::create<Notifying<ITransportDefault>>(
            onDestroyed, "ITransport default");
    auto callback = ndk::SharedRefBase::create<Notifying<IInvokeCmdCBDefault>>(
            onDestroyed, "IInvokeCmdCB default");
    // Once this returns, the registries hold the only references.
    return ITransport::setDefaultImpl(service) && IInvokeCmdCB::setDefaultImpl(callback);
}

// The probe's own view of ITransport::hash, which it defines too, as every module that
// uses the hash does.
extern "C" __attribute__((visibility("default"))) const std::string* transportProbeHash() {
    return &ITransport::hash;
}
