// BpInvokeCmdCB: the proxy of a callback that lives behind a binder.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>

#include <atomic>
#include <mutex>

namespace aidl::vendor::pelk::hardware::transport {

// Turns every call into one two-way transaction on the callback's binder and the reply
// into a status. When the remote does not know a transaction, IInvokeCmdCB::default_impl
// answers instead, if installed. The remote's version and hash are remembered after its
// first successful answer. Made by IInvokeCmdCB::fromBinder.
//
// Safe to call from any thread; each call blocks its thread until the reply has come.
class __attribute__((visibility("default"))) BpInvokeCmdCB
    : public ndk::BpCInterface<IInvokeCmdCB> {
  public:
    // Takes one more strong reference to `binder`, held for the proxy's whole life.
    explicit BpInvokeCmdCB(const ndk::SpAIBinder& binder);
    ~BpInvokeCmdCB() override;

    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override;
    ndk::ScopedStatus getInterfaceVersion(int32_t* version) override;
    ndk::ScopedStatus getInterfaceHash(std::string* hash) override;

  private:
    // -1 until the remote has answered getInterfaceVersion; changes once.
    std::atomic<int32_t> cached_version;
    // "-1" until the remote has answered getInterfaceHash; changes once.
    std::string cached_hash;
    // Guards cached_hash; held for the whole of every getInterfaceHash.
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::vendor::pelk::hardware::transport
