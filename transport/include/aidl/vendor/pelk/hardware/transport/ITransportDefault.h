// ITransportDefault: the service that knows no method.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

namespace aidl::vendor::pelk::hardware::transport {

// A service that answers invokeCmd as an unknown transaction, version 0 and an empty
// hash, and has no binder. A base for default implementations (setDefaultImpl) that
// override only what they need. Stateless: safe to call from any thread.
class __attribute__((visibility("default"))) ITransportDefault : public ITransport {
  public:
    // A status made from STATUS_UNKNOWN_TRANSACTION; reads nothing, leaves `*ret`.
    ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                int32_t param2, const std::vector<uint8_t>& data2,
                                const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override;
    // Writes 0 and returns OK.
    ndk::ScopedStatus getInterfaceVersion(int32_t* version) override;
    // Empties `*hash` and returns OK.
    ndk::ScopedStatus getInterfaceHash(std::string* hash) override;
    // A null binder.
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::pelk::hardware::transport
