#include "chain_world.h"

namespace pelk_it {

ServiceProcess startChainService(TestPlace& place, const std::string& label) {
    const std::string name = chainServiceName(label);
    return startPublisher(place, PELK_CHAIN_SERVICE_PATH, {name}, {}, name);
}

}  // namespace pelk_it
