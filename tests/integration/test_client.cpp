// The helper client: a second client process for the tests about a client that goes
// away. It hands callbacks of its own to the test service to hold, says so on its
// standard output, and then serves the service's calls on them until its standard
// input ends (it then exits normally) or it is killed.
//
//   pelk_test_client --hold=N --first-id=ID
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <android/binder_process.h>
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
    printf("%s\n", pelk_it::kReadyLine);
    fflush(stdout);
    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    return 0;
}
