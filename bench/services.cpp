/*
 * Gives the benchmarks a service that does almost nothing, so that a call's time is mostly the
 * cost of making it. The payload is only measured, and passed on to the callback if there is one.
 * CopyingService puts two vector copies in front of that same body, and serveBinder publishes the
 * plain service and gives its own thread to the binder pool.
 */
#include "services.h"

#include <binder/binder_manager.h>
#include <binder/binder_process.h>

#include <cstdio>

namespace bench {

ndk::ScopedStatus BenchService::invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                          int32_t /*param2*/, const std::vector<uint8_t>& data2,
                                          const std::shared_ptr<transport::IInvokeCmdCB>& callback,
                                          int32_t* ret) {
    if (callback != nullptr) {
        // A failed callback ends the call with the callback's own status, and *ret is left unset.
        ndk::ScopedStatus reported = callback->onValues(param1, data1, data2);
        if (!AStatus_isOk(reported.get())) return reported;
    }
    *ret = int32_t(data1.size() + data2.size());
    return ndk::ScopedStatus(AStatus_newOk());
}

ndk::ScopedStatus CopyingService::invokeCmd(const std::vector<uint8_t>& data1, int32_t param1,
                                            int32_t param2, const std::vector<uint8_t>& data2,
                                            const std::shared_ptr<transport::IInvokeCmdCB>& callback,
                                            int32_t* ret) {
    const std::vector<uint8_t> copy1 = data1;
    const std::vector<uint8_t> copy2 = data2;
    // The qualified name bypasses virtual dispatch; without it this override would call itself
    // without end.
    return BenchService::invokeCmd(copy1, param1, param2, copy2, callback, ret);
}

ndk::ScopedStatus BenchCallback::onValues(int32_t /*param*/, const std::vector<uint8_t>& /*data1*/,
                                          const std::vector<uint8_t>& /*data2*/) {
    return ndk::ScopedStatus(AStatus_newOk());
}

int serveBinder() {
    std::shared_ptr<BenchService> service = ndk::SharedRefBase::create<BenchService>();
    ndk::SpAIBinder binder = service->asBinder();
    if (binder.get() == nullptr || AServiceManager_addService(binder.get(), kServiceName) != EX_NONE) {
        fprintf(stderr, "pelk_bench: cannot publish %s\n", kServiceName);
        return 1;
    }
    ABinderProcess_startThreadPool();
    // Blocks while the process serves, which keeps the local references to the service alive;
    // getting past it counts as failure.
    ABinderProcess_joinThreadPool();
    return 1;
}

}  // namespace bench
