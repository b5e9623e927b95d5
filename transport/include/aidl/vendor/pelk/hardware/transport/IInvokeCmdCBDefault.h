// IInvokeCmdCBDefault: the callback that knows no method.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>

namespace aidl::vendor::pelk::hardware::transport {

// A callback that answers onValues as an unknown transaction, version 0 and an empty
// hash, and has no binder. A base for default implementations (setDefaultImpl) that
// override only what they need. Stateless: safe to call from any thread.
class __attribute__((visibility("default"))) IInvokeCmdCBDefault : public IInvokeCmdCB {
  public:
    // A status made from STATUS_UNKNOWN_TRANSACTION; reads nothing.
    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override;
    // Writes 0 and returns OK.
    ndk::ScopedStatus getInterfaceVersion(int32_t* version) override;
    // Empties `*hash` and returns OK.
    ndk::ScopedStatus getInterfaceHash(std::string* hash) override;
    // A null binder.
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::pelk::hardware::transport
