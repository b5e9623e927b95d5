#include "chain_world.h"

#include <binder_host/binder_host.h>

namespace pelk_it {

ServiceProcess startChainService(TestPlace& place, const std::string& label) {
    const std::string name = chainServiceName(label);
    ServiceProcess service;
    service.process = ChildProcess::start(place, PELK_CHAIN_SERVICE_PATH, {name});
    if (service.process == nullptr) return service;
    auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline);
    service.binder.reset(ABinderHost_waitForService(name.c_str(), int32_t(bound.count())));
    if (service.binder.get() == nullptr) {
        ADD_FAILURE() << name << " did not appear in " << place.serviceDir();
        return service;
    }
    service.transport = ITransport::fromBinder(service.binder);
    EXPECT_NE(service.transport, nullptr) << "no ITransport behind " << name;
    return service;
}

}  // namespace pelk_it
