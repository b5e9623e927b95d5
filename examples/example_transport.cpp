#include "example_transport.h"

#include <binder/binder_ibinder.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "status_text.h"

using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;

namespace {

// Writes all of `text` to `fd`; a reader that went away only loses the rest.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

}  // namespace

// [guide invoke]
ndk::ScopedStatus ExampleTransport::invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                              int32_t /*param2*/,
                                              const std::vector<uint8_t>& data2,
                                              const std::shared_ptr<IInvokeCmdCB>& callback,
                                              int32_t* ret) {
    // The caller as the kernel saw it, not as it says: refuse other users' processes
    // (they can reach the service only when the service directory is shared).
    const uid_t uid = AIBinder_getCallingUid();
    if (uid != geteuid()) {
        refused_++;
        return ndk::ScopedStatus(AStatus_fromExceptionCodeWithMessage(
                EX_SECURITY, "the example service serves only its own user"));
    }
    calls_++;
    std::printf("service: invokeCmd from pid %d: param1 %d, %zu + %zu bytes\n",
                int(AIBinder_getCallingPid()), param1, data1.size(), data2.size());
    std::fflush(stdout);
    if (callback != nullptr) {
        // Inside the call: it runs on the client's thread that waits in invokeCmd, so
        // the client needs no thread pool for this one.
        ndk::ScopedStatus inside = callback->onValues(param1, data1, data2);
        std::printf("service: onValues inside the call -> %s\n",
                    describeStatus(inside.get()).c_str());
        // Later, from the worker, after this call has answered.
        later_.post(LaterReport{callback, param1 + 1, data1, data2});
    }
    *ret = int32_t(data1.size() + data2.size());
    return ndk::ScopedStatus(AStatus_newOk());
}
// [/guide invoke]

// [guide hooks]
binder_status_t ExampleTransport::dump(int fd, const char** /*args*/, uint32_t /*numArgs*/) {
    writeAll(fd, "example service, pid " + std::to_string(getpid()) + ": " +
                         std::to_string(calls_.load()) + " calls served, " +
                         std::to_string(refused_.load()) + " refused\n");
    return STATUS_OK;
}

binder_status_t ExampleTransport::handleShellCommand(int /*in*/, int out, int err,
                                                     const char** argv, uint32_t argc) {
    const std::string command = argc > 0 ? argv[0] : "";
    if (command == "stats") {
        writeAll(out, std::to_string(calls_.load()) + " calls\n");
        return STATUS_OK;
    }
    if (command == "help") {
        writeAll(out, "stats: the number of calls served\nhelp: this list\n");
        return STATUS_OK;
    }
    writeAll(err, "unknown command '" + command + "' ('help' lists the commands)\n");
    return STATUS_BAD_VALUE;
}
// [/guide hooks]
