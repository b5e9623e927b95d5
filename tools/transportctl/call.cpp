// transportctl call: one invokeCmd, with a callback that prints every onValues.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bytes.h"
#include "call_request.h"
#include "cli.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;

namespace {

// Prints each onValues as it arrives and lets the caller wait for the first.
//
// onValues may run on any thread: the calling thread for a callback nested in the
// call, a binder thread for a later one.
class PrintingCallback : public BnInvokeCmdCB {
  public:
    explicit PrintingCallback(std::thread::id caller) : caller_(caller) {}

    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override {
        const char* where =
                std::this_thread::get_id() == caller_ ? "inside the call" : "on a binder thread";
        std::printf("onValues %s: param %d, data1 %s, data2 %s\n", where, param,
                    describeBytes(data1).c_str(), describeBytes(data2).c_str());
        std::fflush(stdout);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++received_;
        }
        arrived_.notify_all();
        return ndk::ScopedStatus(AStatus_newOk());
    }

    // True once an onValues has arrived, waiting up to `timeout` for it.
    bool waitForFirst(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [this] { return received_ > 0; });
    }

  private:
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    int received_ = 0;  // guarded by mutex_
};

// Why a request may have been refused as too large, when it may have been.
std::string sizeHint(const CallRequest& request, const AStatus* status) {
    const size_t payload = request.data1.size() + request.data2.size();
    const size_t most = ABinderHost_getMaxTransactionSize();
    // Room for the interface token and the other fields.
    constexpr size_t kFieldsRoom = 1024;
    if (AStatus_getStatus(status) != STATUS_FAILED_TRANSACTION || payload + kFieldsRoom < most) {
        return "";
    }
    return " (" + std::to_string(payload) + " payload bytes; the largest transaction is " +
           std::to_string(most) +
           " bytes, PELK_BINDER_MAX_TRANSACTION_SIZE on both sides raises it)";
}

}  // namespace

int runCall(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, callOptions(), false, &exitCode);
    if (!options) return exitCode;
    InputError error;
    std::optional<CallRequest> request = makeCallRequest(*options, &error);
    if (!request) {
        return error.usage ? usageError(command, error.message) : fail(command, error.message);
    }
    std::shared_ptr<ITransport> transport = findTransport(command, serviceName(*options));
    if (transport == nullptr) return kExitFailure;
    // Callbacks made after the answer arrive on the pool.
    ABinderProcess_startThreadPool();
    std::shared_ptr<PrintingCallback> callback;
    if (request->withCallback) {
        callback = ndk::SharedRefBase::create<PrintingCallback>(std::this_thread::get_id());
    }
    int32_t ret = 0;
    ndk::ScopedStatus status = transport->invokeCmd(
            request->data1, request->param1, request->param2, request->data2, callback, &ret);
    if (!AStatus_isOk(status.get())) {
        return fail(command, describeStatus(status.get()) + sizeHint(*request, status.get()));
    }
    std::printf("invokeCmd: status ok, ret %d\n", ret);
    std::fflush(stdout);
    if (callback != nullptr &&
        !callback->waitForFirst(std::chrono::milliseconds(request->timeoutMs))) {
        return fail(command, "no onValues within " + std::to_string(request->timeoutMs) + " ms");
    }
    return kExitOk;
}

}  // namespace transportctl
