// The chain service: an ITransport published under the name given as its argument,
// which passes calls on along a route of names (chain_protocol.h). Its binder thread
// pool has one thread, so a nested call that does not reach the thread waiting in its
// chain has nowhere else to run. Serves until it is killed.
//
//   pelk_chain_service NAME
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chain_protocol.h"
#include "service_protocol.h"

namespace {

using aidl::vendor::pelk::hardware::transport::BnTransport;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;
using Bytes = std::vector<uint8_t>;
using namespace pelk_it;

// Runs on the one binder thread, or on a thread of this process that waits in the chain.
class ChainService : public BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(const Bytes& route, int32_t op, int32_t hop, const Bytes&,
                                const std::shared_ptr<IInvokeCmdCB>& report,
                                int32_t* ret) override {
        if (op != kChainHop) return ndk::ScopedStatus(AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION));
        if (report) {
            HopPlace here{int32_t(getpid()), int32_t(syscall(SYS_gettid))};
            ndk::ScopedStatus reported = report->onValues(hop, encodePlace(here), {});
            if (!AStatus_isOk(reported.get())) return reported;
        }
        const std::string rest(route.begin(), route.end());
        if (rest.empty()) {
            *ret = hop;
            return ndk::ScopedStatus(AStatus_newOk());
        }
        const size_t end = rest.find('\n');
        const std::string name = rest.substr(0, end);
        const std::string after = end == std::string::npos ? "" : rest.substr(end + 1);
        std::shared_ptr<ITransport> next =
                ITransport::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(name.c_str())));
        if (next == nullptr) {
            return ndk::ScopedStatus(
                    AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "next hop not found"));
        }
        return next->invokeCmd(Bytes(after.begin(), after.end()), kChainHop, hop + 1, {}, report, ret);
    }
};

}  // namespace

int main(int argc, char** argv) {
    dieWithTestProcess();
    if (argc != 2) {
        fprintf(stderr, "usage: pelk_chain_service NAME\n");
        return 2;
    }
    auto service = ndk::SharedRefBase::create<ChainService>();
    ndk::SpAIBinder root = service->asBinder();
    // No thread beyond the one that joins.
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    if (AServiceManager_addService(root.get(), argv[1]) != EX_NONE) {
        fprintf(stderr, "chain service: cannot publish %s\n", argv[1]);
        return 2;
    }
    ABinderProcess_joinThreadPool();
    return 0;
}
