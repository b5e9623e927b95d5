// The objects the benchmarks call: the service implementation (in the service process
// and in process), the same implementation behind a plain virtual call that copies its
// vectors first, and the client's callback.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>

#include <string>

namespace bench {

namespace transport = aidl::vendor::pelk::hardware::transport;

// The name the benchmark's service publishes.
inline const char* const kServiceName = "vendor.pelk.hardware.transport.ITransport/bench";

// Calls onValues(param1, data1, data2) on the callback, when there is one, and waits for
// it; then returns the bytes it was given in `ret`. Safe to call from any thread.
class BenchService : public transport::BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                int32_t param2, const std::vector<uint8_t>& data2,
                                const std::shared_ptr<transport::IInvokeCmdCB>& callback,
                                int32_t* ret) override;
};

// BenchService behind a direct virtual call that first copies both vectors, as the
// receiving end of a transaction gets copies. Safe to call from any thread.
class CopyingService : public BenchService {
  public:
    ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                int32_t param2, const std::vector<uint8_t>& data2,
                                const std::shared_ptr<transport::IInvokeCmdCB>& callback,
                                int32_t* ret) override;
};

// Accepts every onValues. Safe to call from any thread.
class BenchCallback : public transport::BnInvokeCmdCB {
  public:
    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override;
};

// The service process: publishes a BenchService under kServiceName and serves it on
// the binder thread pool until it is ended. Returns only on failure.
int serveBinder();

}  // namespace bench
