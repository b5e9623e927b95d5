// The example service of `transportctl serve`: a loopback device with statistics and
// fault injection (loopback_contract.h says what clients may rely on).
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "callback_worker.h"
#include "service_ledger.h"

namespace transportctl {

// How `transportctl serve` runs the service. A plain value, fixed at construction.
struct LoopbackOptions {
    // The name the service is published under, shown in its dump.
    std::string name;
    // Every callback from the worker, not only those the call asks for.
    bool asyncCallbacks = false;
    // No line on standard output per call.
    bool quiet = false;
};

// Answers invokeCmd as the loopback contract says, counts what it serves, and applies
// the delays and errors injected through its shell commands. Its dump shows the
// statistics; its shell commands are `stats`, `reset`, `delay`, `fail` and `help`.
//
// Safe to call from any thread: the platform runs several calls at once.
class LoopbackService : public aidl::vendor::pelk::hardware::transport::BnTransport {
  public:
    explicit LoopbackService(LoopbackOptions options);

    ndk::ScopedStatus invokeCmd(
            const std::vector<uint8_t>& data1, int32_t param1, int32_t param2,
            const std::vector<uint8_t>& data2,
            const std::shared_ptr<aidl::vendor::pelk::hardware::transport::IInvokeCmdCB>& callback,
            int32_t* ret) override;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;

    // Stops the worker; callbacks it had not made yet are dropped. Returns how many.
    size_t stop();
    uint64_t calls() const { return ledger_.calls(); }

  private:
    // Calls onValues on `callback` and counts the result.
    void report(
            const std::shared_ptr<aidl::vendor::pelk::hardware::transport::IInvokeCmdCB>& callback,
            int32_t param, const std::vector<uint8_t>& data1, const std::vector<uint8_t>& data2,
            pid_t caller, bool fromWorker);
    void log(const std::string& line) const;

    const LoopbackOptions options_;
    ServiceLedger ledger_;
    // Last, so that it stops before the ledger its tasks use is gone.
    CallbackWorker worker_;
};

}  // namespace transportctl
