// The helper client: a second client process for the tests about a client that goes
// away. It hands callbacks of its own to the test service to hold and keeps an object
// of the service (service_protocol.h says which), says so on its standard output, and
// then serves the service's calls on its callbacks until its standard input ends (it
// then exits normally) or it is killed.
//
//   pelk_test_client --hold=N --first-id=ID [--weak-kept=ID]
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "service_protocol.h"

namespace {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;

class QuietCallback : public BnInvokeCmdCB {
  public:
    ndk::ScopedStatus onValues(int32_t, const std::vector<uint8_t>&,
                               const std::vector<uint8_t>&) override {
        return ndk::ScopedStatus(AStatus_newOk());
    }
};

// One transaction on the echo object: `write` fills the request after the token;
// the reply, or null on failure.
template <typename Write>
ndk::ScopedParcel transactEcho(AIBinder* echo, pelk_it::EchoCode code, Write&& write) {
    ndk::ScopedParcel request;
    ndk::ScopedParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(echo, request.outPtr());
    if (status == STATUS_OK) status = write(request.get());
    if (status == STATUS_OK) {
        status = AIBinder_transact(echo, code, request.outPtr(), reply.outPtr(), 0);
    }
    if (status != STATUS_OK)
        fprintf(stderr, "test client: echo code %u: status %d\n", code, status);
    return reply;
}

// Takes an object of the service from its echo object and gives it a callback to hold
// under `id`; the object, or null on failure.
ndk::SpAIBinder useEcho(const std::shared_ptr<QuietCallback>& callback, int32_t id) {
    ndk::SpAIBinder echo(ABinderHost_waitForService(pelk_it::kEchoName, 30000));
    if (echo.get() == nullptr || !AIBinder_associateClass(echo.get(), pelk_it::echoProxyClass())) {
        fprintf(stderr, "test client: no echo object\n");
        return ndk::SpAIBinder();
    }
    ndk::SpAIBinder object;
    ndk::ScopedParcel reply =
            transactEcho(echo.get(), pelk_it::kNewObject, [](AParcel*) { return STATUS_OK; });
    if (reply.get() == nullptr ||
        AParcel_readStrongBinder(reply.get(), object.outPtr()) != STATUS_OK) {
        return ndk::SpAIBinder();
    }
    // On the same session after kNewObject, so that the service is done with that call
    // once this one is answered.
    reply = transactEcho(echo.get(), pelk_it::kHoldBinder, [&](AParcel* request) {
        binder_status_t status = AParcel_writeInt32(request, id);
        return status == STATUS_OK ? AParcel_writeStrongBinder(request, callback->asBinder().get())
                                   : status;
    });
    return reply.get() == nullptr ? ndk::SpAIBinder() : object;
}

// A weak reference alone to a new object the service keeps under `id`, or null on failure.
AIBinder_Weak* weakToKept(int32_t id) {
    ndk::SpAIBinder echo(ABinderHost_waitForService(pelk_it::kEchoName, 30000));
    if (echo.get() == nullptr || !AIBinder_associateClass(echo.get(), pelk_it::echoProxyClass())) {
        return nullptr;
    }
    ndk::ScopedParcel reply = transactEcho(echo.get(), pelk_it::kKeepObject,
                                           [&](AParcel* request) { return AParcel_writeInt32(request, id); });
    ndk::SpAIBinder object;
    if (reply.get() == nullptr ||
        AParcel_readStrongBinder(reply.get(), object.outPtr()) != STATUS_OK || object.get() == nullptr) {
        return nullptr;
    }
    return AIBinder_Weak_new(object.get());
}

int flagValue(int argc, char** argv, const char* flag, int fallback) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], flag, strlen(flag)) == 0) return atoi(argv[i] + strlen(flag));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    pelk_it::dieWithTestProcess();
    const int holds = flagValue(argc, argv, pelk_it::kHoldFlag, 1);
    const int firstId = flagValue(argc, argv, pelk_it::kFirstIdFlag, 1);
    ABinderProcess_startThreadPool();
    ndk::SpAIBinder binder(ABinderHost_waitForService(pelk_it::kServiceName, 30000));
    std::shared_ptr<ITransport> service = ITransport::fromBinder(binder);
    if (service == nullptr) {
        fprintf(stderr, "test client: no service in %s\n", ABinderHost_getServiceDir());
        return 2;
    }
    std::vector<std::shared_ptr<QuietCallback>> callbacks;
    for (int i = 0; i < holds; ++i) {
        callbacks.push_back(ndk::SharedRefBase::create<QuietCallback>());
        int32_t held = 0;
        ndk::ScopedStatus status =
                service->invokeCmd({}, pelk_it::kHold, firstId + i, {}, callbacks.back(), &held);
        if (!AStatus_isOk(status.get())) {
            fprintf(stderr, "test client: hold %d: status %d\n", i, pelk_it::codeOf(status));
            return 2;
        }
    }
    callbacks.push_back(ndk::SharedRefBase::create<QuietCallback>());
    ndk::SpAIBinder object = useEcho(callbacks.back(), firstId + holds);
    if (object.get() == nullptr) return 2;
    AIBinder_Weak* weak = nullptr;  // kept until the process ends
    if (const int weakKept = flagValue(argc, argv, pelk_it::kWeakKeptFlag, 0); weakKept != 0) {
        weak = weakToKept(weakKept);
        if (weak == nullptr) {
            fprintf(stderr, "test client: no weak reference to kept object %d\n", weakKept);
            return 2;
        }
    }
    printf("%s\n", pelk_it::kReadyLine);
    fflush(stdout);
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    AIBinder_Weak_delete(weak);
    return 0;
}
