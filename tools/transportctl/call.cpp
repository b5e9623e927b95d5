// transportctl call: one invokeCmd against any ITransport, bounded as a whole by
// --timeout, with a callback that reports every onValues.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bytes.h"
#include "call_request.h"
#include "cli.h"
#include "json_text.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;
using Clock = std::chrono::steady_clock;

namespace {

// One onValues as it arrived. A plain value.
struct Received {
    int32_t param;
    std::vector<uint8_t> data1;
    std::vector<uint8_t> data2;
    bool insideTheCall;
};

// What the calling thread, the callback and the main thread share: the answer and the
// onValues received, each guarded by `mutex`; `changed` is signalled on each.
struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id caller;
    bool answered = false;
    ndk::ScopedStatus status;
    int32_t ret = 0;
    std::vector<Received> received;
};

// Records each onValues, and prints it at once unless the result is JSON.
//
// onValues may run on any thread: the calling thread for a callback nested in the
// call, a binder thread for a later one.
class RecordingCallback : public BnInvokeCmdCB {
  public:
    RecordingCallback(std::shared_ptr<CallState> state, bool print)
        : state_(std::move(state)), print_(print) {}

    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            const bool inside = std::this_thread::get_id() == state_->caller;
            if (print_) {
                std::printf("onValues %s: param %d, data1 %s, data2 %s\n",
                            inside ? "inside the call" : "on a binder thread", param,
                            describeBytes(data1).c_str(), describeBytes(data2).c_str());
                std::fflush(stdout);
            }
            state_->received.push_back({param, data1, data2, inside});
        }
        state_->changed.notify_all();
        return ndk::ScopedStatus(AStatus_newOk());
    }

  private:
    // Shared, so that an onValues arriving after the command is done finds it alive.
    const std::shared_ptr<CallState> state_;
    const bool print_;
};

// The room the interface token and the other fields take beside the payload.
constexpr size_t kFieldsRoom = 1024;

// Why a request may have been refused as too large, when it may have been.
std::string requestSizeHint(const CallRequest& request, const AStatus* status) {
    const size_t payload = request.data1.size() + request.data2.size();
    const size_t most = ABinderHost_getMaxTransactionSize();
    if (AStatus_getStatus(status) != STATUS_FAILED_TRANSACTION || payload + kFieldsRoom < most) {
        return "";
    }
    return " (" + std::to_string(payload) +
           " payload bytes; the service's PELK_BINDER_MAX_TRANSACTION_SIZE bounds what it "
           "accepts)";
}

// Why an onValues carrying the payload back may never have come: this client's own
// limit refuses it, and the service's runtime does not send it.
std::string callbackSizeHint(const CallRequest& request) {
    const size_t payload = request.data1.size() + request.data2.size();
    const size_t most = ABinderHost_getMaxTransactionSize();
    if (payload + kFieldsRoom < most) return "";
    return "; an onValues carrying the " + std::to_string(payload) +
           " payload bytes back is larger than this client accepts (" + std::to_string(most) +
           " bytes, PELK_BINDER_MAX_TRANSACTION_SIZE), so the service cannot send it";
}

std::string receivedJson(const Received& r) {
    return JsonObject()
            .number("param", r.param)
            .string("data1", hexText(r.data1))
            .string("data2", hexText(r.data2))
            .boolean("inside_the_call", r.insideTheCall)
            .text();
}

// The result as one JSON object; `state.mutex` must be held.
std::string resultJson(const std::string& name, const CallRequest& request,
                       const CallState& state, bool callbackMissing) {
    JsonObject result;
    result.string("service", name).boolean("answered", state.answered);
    if (state.answered) {
        const ErrorStatus parts = errorStatusOf(state.status.get());
        const bool ok = AStatus_isOk(state.status.get());
        result.boolean("ok", ok)
                .string("status", describeErrorStatus(parts))
                .number("exception", parts.exception)
                .number("code", parts.code)
                .string("message", ok ? "" : AStatus_getMessage(state.status.get()));
        ok ? result.number("ret", state.ret) : result.null("ret");
    } else {
        result.boolean("ok", false).null("status").null("exception").null("code");
        result.null("message").null("ret");
    }
    std::vector<std::string> received;
    for (const Received& r : state.received) received.push_back(receivedJson(r));
    result.raw("on_values", jsonArray(received))
            .boolean("callback_given", request.withCallback)
            .boolean("callback_missing", callbackMissing)
            .number("timeout_ms", request.timeoutMs);
    return result.text();
}

// Leaves at once: the thread blocked in invokeCmd cannot be stopped, and the runtime's
// threads must not see static destructors run under them.
[[noreturn]] void leave(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exitCode);
}

}  // namespace

int runCall(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, &exitCode);
    if (!options) return exitCode;
    InputError error;
    std::optional<CallRequest> request = makeCallRequest(*options, &error);
    if (!request) {
        return error.usage ? usageError(command, error.message) : fail(command, error.message);
    }
    const std::string name = serviceName(*options);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request->timeoutMs);
    std::shared_ptr<ITransport> transport = findTransport(command, name);
    if (transport == nullptr) return kExitFailure;
    // Callbacks made after the answer arrive on the pool.
    ABinderProcess_startThreadPool();
    auto shared = std::make_shared<CallState>();
    CallState& state = *shared;
    std::shared_ptr<RecordingCallback> callback;
    if (request->withCallback) {
        callback = ndk::SharedRefBase::create<RecordingCallback>(shared, !request->json);
    }
    // Until `done` holds or the deadline passes (without one for --timeout 0).
    auto waitUntil = [&](std::unique_lock<std::mutex>& lock, auto done) {
        if (request->timeoutMs > 0) return state.changed.wait_until(lock, deadline, done);
        state.changed.wait(lock, done);
        return true;
    };
    std::thread caller([&] {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.caller = std::this_thread::get_id();
        }
        int32_t ret = 0;
        ndk::ScopedStatus status = transport->invokeCmd(
                request->data1, request->param1, request->param2, request->data2, callback, &ret);
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.status = std::move(status);
            state.ret = ret;
            state.answered = true;
        }
        state.changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!waitUntil(lock, [&] { return state.answered; })) {
        if (request->json) std::printf("%s\n", resultJson(name, *request, state, false).c_str());
        (void)fail(command, "no answer from " + name + " within " +
                                    std::to_string(request->timeoutMs) + " ms (--timeout): " +
                                    describeTransportCode(STATUS_TIMED_OUT));
        leave(kExitFailure);
    }
    lock.unlock();
    caller.join();
    lock.lock();
    const bool ok = AStatus_isOk(state.status.get());
    if (ok && !request->json) {
        std::printf("invokeCmd: status ok, ret %d\n", state.ret);
        std::fflush(stdout);
    }
    bool callbackMissing = false;
    if (ok && callback != nullptr) {
        callbackMissing = !waitUntil(lock, [&] { return !state.received.empty(); });
    }
    if (request->json) {
        std::printf("%s\n", resultJson(name, *request, state, callbackMissing).c_str());
    }
    if (!ok) {
        return fail(command, describeStatus(state.status.get()) +
                                     requestSizeHint(*request, state.status.get()));
    }
    if (callbackMissing) {
        const std::string missing = "no onValues within " + std::to_string(request->timeoutMs) +
                                    " ms (--timeout)" + callbackSizeHint(*request);
        if (request->expectCallback) return fail(command, missing);
        if (!request->json) std::printf("%s\n", missing.c_str());
    }
    return kExitOk;
}

}  // namespace transportctl
