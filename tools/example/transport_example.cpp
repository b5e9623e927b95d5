// A service and a client of vendor.pelk.hardware.transport in one process, talking
// through proxies so that every call is a real transaction through parcels: the client
// calls invokeCmd with data and a callback, the service answers through onValues, both
// print what they saw, and the client asks for the version and the hash.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loopback.h"

namespace {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::BnTransport;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text.empty() ? "(empty)" : text;
}

// "OK", or the status as the runtime describes it.
std::string describe(const ndk::ScopedStatus& status) {
    if (AStatus_isOk(status.get())) {
        return "OK";
    }
    const char* description = AStatus_getDescription(status.get());
    std::string text = description;
    AStatus_deleteDescription(description);
    return text;
}

// The service: reports param1 + param2 and the two vectors swapped through the
// callback, and returns the number of bytes it was given. Keeps no state: any thread
// may call it.
class ExampleService : public BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                int32_t param2, const std::vector<uint8_t>& data2,
                                const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override {
        std::printf("service: invokeCmd data1=%s param1=%d param2=%d data2=%s callback=%s\n",
                    hex(data1).c_str(), param1, param2, hex(data2).c_str(),
                    callback == nullptr ? "none" : "set");
        if (callback != nullptr) {
            ndk::ScopedStatus reported = callback->onValues(param1 + param2, data2, data1);
            std::printf("service: onValues -> %s\n", describe(reported).c_str());
        }
        *ret = static_cast<int32_t>(data1.size() + data2.size());
        return ndk::ScopedStatus(AStatus_newOk());
    }
};

// The client's callback: prints what the service reported. Keeps no state: any
// thread may call it.
class ExampleCallback : public BnInvokeCmdCB {
  public:
    ndk::ScopedStatus onValues(int32_t param, const std::vector<uint8_t>& data1,
                               const std::vector<uint8_t>& data2) override {
        std::printf("client: onValues param=%d data1=%s data2=%s\n", param, hex(data1).c_str(),
                    hex(data2).c_str());
        return ndk::ScopedStatus(AStatus_newOk());
    }
};

int run() {
    std::shared_ptr<ExampleService> service = ndk::SharedRefBase::create<ExampleService>();
    // What a client would receive from another process: a binder it can only call.
    ndk::SpAIBinder remote = loopback::makeLoopback(
            service->asBinder(), [](const char* descriptor, transaction_code_t code) {
                std::printf("  (transaction %u to %s through parcels)\n", code, descriptor);
            });
    std::shared_ptr<ITransport> transport = ITransport::fromBinder(remote);
    if (transport == nullptr) {
        std::fprintf(stderr, "example: no ITransport behind the service's binder\n");
        return 1;
    }
    std::printf("client: %s\n", transport.get() == service.get() ? "calls the service directly"
                                                                : "holds a proxy");

    std::shared_ptr<ExampleCallback> callback = ndk::SharedRefBase::create<ExampleCallback>();
    const std::vector<uint8_t> data1 = {0xca, 0xfe};
    const std::vector<uint8_t> data2 = {0x01, 0x02, 0x03};
    int32_t ret = -1;
    std::printf("client: invokeCmd data1=%s param1=7 param2=35 data2=%s\n", hex(data1).c_str(),
                hex(data2).c_str());
    ndk::ScopedStatus status = transport->invokeCmd(data1, 7, 35, data2, callback, &ret);
    std::printf("client: invokeCmd -> %s, ret=%d\n", describe(status).c_str(), ret);

    int32_t version = 0;
    ndk::ScopedStatus versionStatus = transport->getInterfaceVersion(&version);
    std::printf("client: version -> %s, %d\n", describe(versionStatus).c_str(), version);
    std::string hash;
    ndk::ScopedStatus hashStatus = transport->getInterfaceHash(&hash);
    std::printf("client: hash -> %s, %s\n", describe(hashStatus).c_str(), hash.c_str());

    bool ok = AStatus_isOk(status.get()) && AStatus_isOk(versionStatus.get()) &&
              AStatus_isOk(hashStatus.get());
    return ok ? 0 : 1;
}

}  // namespace

int main() {
    return run();
}
