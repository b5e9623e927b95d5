// The example service: an ITransport that answers invokeCmd at once, reports the
// values back inside the call and once more later from its worker, and serves only
// processes of its own user.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "later_callbacks.h"

// invokeCmd: `ret` is the number of payload bytes (data1 + data2); with a callback,
// onValues(param1, data1, data2) inside the call, then onValues(param1 + 1, data1,
// data2) from the worker. The dump shows what has been served; the shell commands are
// `stats` and `help`.
//
// Safe to call from any thread: binder threads run several calls at once.
// [guide class]
class ExampleTransport : public aidl::vendor::pelk::hardware::transport::BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(
            const std::vector<uint8_t>& data1, int32_t param1, int32_t param2,
            const std::vector<uint8_t>& data2,
            const std::shared_ptr<aidl::vendor::pelk::hardware::transport::IInvokeCmdCB>& callback,
            int32_t* ret) override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;

  private:
    std::atomic<uint64_t> calls_{0};
    std::atomic<uint64_t> refused_{0};
    LaterCallbacks later_;
};
// [/guide class]
