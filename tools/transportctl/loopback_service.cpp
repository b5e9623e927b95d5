/*
 * Answers each call with its payload size and echoes the payload through the caller's callback,
 * unless an injected fault changes the outcome. A call first takes a plan from the ledger, sits
 * out any delay, then either returns the planned error or sets its result and makes the callback,
 * inline or through the worker. Shell commands set the delays and errors that later plans carry.
 * The ledger is thus shared by calls, worker tasks, the dump and the shell commands, which may run
 * at the same time.
 */
#include "loopback_service.h"

#include <binder/binder_ibinder.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bytes.h"
#include "loopback_contract.h"
#include "shell_command.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;

namespace {

constexpr char kInjectedMessage[] = "injected by transportctl cmd fail";

// Writes all of `text` to `fd`; a peer that stopped reading only loses the rest.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write() may take only part of the text, so the loop goes on from `done`. A result of 0
        // ends it as well, since retrying could spin forever. A closed pipe shows up as an error
        // here only while SIGPIPE is ignored, as runServe arranges; otherwise the signal would end
        // the process.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::string nextCallsAre(uint32_t count) {
    return count == 1 ? "the next call is" : "the next " + std::to_string(count) + " calls are";
}

}  // namespace

LoopbackService::LoopbackService(LoopbackOptions options) : options_(std::move(options)) {}

ndk::ScopedStatus LoopbackService::invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                             int32_t param2, const std::vector<uint8_t>& data2,
                                             const std::shared_ptr<IInvokeCmdCB>& callback,
                                             int32_t* ret) {
    // Read on the binder thread that carries the call; the worker has no calling process to ask
    // about, so the pid is handed on to report().
    const pid_t pid = AIBinder_getCallingPid();
    const uid_t uid = AIBinder_getCallingUid();
    // Taken before the delay and the failure, so that calls with an injected error go through the
    // ledger too.
    const CallPlan plan = ledger_.beginCall(pid, uid, uint64_t(data1.size()) + data2.size());
    // With --quiet a call makes no text at all.
    const bool logging = !options_.quiet;
    std::string line;
    if (logging) {
        line = "pid " + std::to_string(pid) + " uid " + std::to_string(uid) + ": invokeCmd data1 " +
               describeBytes(data1) + ", data2 " + describeBytes(data2) + ", param1 " +
               std::to_string(param1) + ", param2 " + std::to_string(param2) + " -> ";
    }
    // Holds up this call's own thread. Coming before the failure test, it makes a call with both
    // injections wait first and then fail.
    if (plan.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
        if (logging) line += "after an injected delay of " + std::to_string(plan.delayMs) + " ms, ";
    }
    // Leaves before `*ret` is set and before the callback is looked at, which keeps the contract's
    // rule that a failed call reports nothing.
    if (plan.failure) {
        if (logging) log(line + "injected " + describeErrorStatus(*plan.failure));
        return makeStatus(*plan.failure, kInjectedMessage);
    }
    *ret = loopbackRet(data1.size(), data2.size());
    if (logging) line += "ret " + std::to_string(*ret);
    if (callback == nullptr) {
        if (logging) log(line + ", no callback");
    } else if (options_.asyncCallbacks || (param2 & kAsyncCallback) != 0) {
        // Must come before post(): the worker could otherwise finish the callback before the
        // ledger knows it was queued.
        ledger_.queuedCallback();
        // The payloads are captured by value because the references end with the call, and the
        // shared pointer keeps the callback alive. `this` is a bare pointer, so tasks must not
        // outlive the service.
        worker_.post([this, callback, param1, data1, data2, pid] {
            report(callback, param1, data1, data2, pid, true);
        });
        // The worker may already have run the task, so its onValues line can appear before this
        // one.
        if (logging) log(line + ", onValues queued for the worker");
    } else {
        // Logged before report(), so that the line of the call precedes the line of its callback.
        if (logging) log(line);
        report(callback, param1, data1, data2, pid, false);
    }
    // The caller gets ok even when onValues failed; that result goes only to the ledger and the
    // log.
    return ndk::ScopedStatus(AStatus_newOk());
}

void LoopbackService::report(const std::shared_ptr<IInvokeCmdCB>& callback, int32_t param,
                             const std::vector<uint8_t>& data1, const std::vector<uint8_t>& data2,
                             pid_t caller, bool fromWorker) {
    ndk::ScopedStatus result = callback->onValues(param, data1, data2);
    ledger_.finishedCallback(fromWorker, uint64_t(data1.size()) + data2.size(), result.get());
    if (!options_.quiet) {
        log("pid " + std::to_string(caller) + ": onValues " +
            (fromWorker ? "from the worker" : "inside the call") + " -> " +
            describeStatus(result.get()));
    }
}

binder_status_t LoopbackService::dump(int fd, const char** args, uint32_t numArgs) {
    std::string text = "transportctl example service " + options_.name + ", pid " +
                       std::to_string(getpid()) + "\n";
    text += "ret: payload bytes received (data1 + data2); onValues(param1, data1, data2)\n";
    text += options_.asyncCallbacks
                    ? "onValues: from the worker, for every call\n"
                    : "onValues: inside the call; from the worker when param2 has bit "
                      "0x40000000\n";
    text += ledger_.report();
    if (numArgs > 0) {
        text += "(the dump takes no arguments; ignored:";
        for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" ") + args[i];
        text += ")\n";
    }
    writeAll(fd, text);
    return STATUS_OK;
}

binder_status_t LoopbackService::handleShellCommand(int /*in*/, int out, int err, const char** argv,
                                                    uint32_t argc) {
    const std::vector<std::string> args(argv, argv + argc);
    std::string command;
    // The separator goes before each argument once there is text: "delay" and "50" give "delay
    // 50".
    for (const std::string& arg : args) command += (command.empty() ? "" : " ") + arg;
    // Logged before parsing, so that rejected commands leave a line too.
    log("pid " + std::to_string(AIBinder_getCallingPid()) + ": shell command '" + command + "'");
    std::string error;
    std::optional<ShellRequest> request = parseShellCommand(args, &error);
    if (!request) {
        writeAll(err, error + " ('help' lists the commands)\n");
        return STATUS_BAD_VALUE;
    }
    switch (request->kind) {
        case ShellRequest::kHelp: writeAll(out, shellCommandHelp()); break;
        case ShellRequest::kStats: writeAll(out, ledger_.report()); break;
        case ShellRequest::kReset:
            ledger_.reset();
            writeAll(out, "statistics zeroed, injections dropped\n");
            break;
        case ShellRequest::kDelay:
            ledger_.setDelay(request->delayMs, request->count);
            // A delay of 0 clears the injection. With 200 ms and a count of 3 the reply is "the
            // next 3 calls are answered 200 ms late".
            writeAll(out, request->delayMs == 0
                                  ? "delay cleared\n"
                                  : nextCallsAre(request->count) + " answered " +
                                            std::to_string(request->delayMs) + " ms late\n");
            break;
        case ShellRequest::kFail:
            ledger_.setFailure(request->status, request->count);
            // An empty status clears the injection, as a delay of 0 does above.
            writeAll(out, !request->status ? "error injection cleared\n"
                                           : nextCallsAre(request->count) + " answered with " +
                                                     describeErrorStatus(*request->status) + "\n");
            break;
    }
    return STATUS_OK;
}

size_t LoopbackService::stop() { return worker_.stop(); }

void LoopbackService::log(const std::string& line) const {
    // The newline is joined on first so that the line goes out in one stdio call, and lines from
    // concurrent threads do not mix.
    if (!options_.quiet) std::fputs((line + "\n").c_str(), stdout);
}

}  // namespace transportctl
