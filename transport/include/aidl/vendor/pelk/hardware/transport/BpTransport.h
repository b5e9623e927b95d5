// BpTransport: the proxy of a service that lives behind a binder.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <atomic>
#include <mutex>

namespace aidl::vendor::pelk::hardware::transport {

// Turns every call into one two-way transaction on the service's binder and the reply
// into a status and results. When the remote does not know a transaction,
// ITransport::default_impl answers instead, if installed. The remote's version and hash
// are remembered after its first successful answer. Made by ITransport::fromBinder.
//
// Safe to call from any thread; each call blocks its thread until the reply has come.
class __attribute__((visibility("default"))) BpTransport : public ndk::BpCInterface<ITransport> {
  public:
    // Takes one more strong reference to `binder`, held for the proxy's whole life.
    explicit BpTransport(const ndk::SpAIBinder& binder);
    ~BpTransport() override;

    ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                int32_t param2, const std::vector<uint8_t>& data2,
                                const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override;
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
