/*
 * Runs a chain service as a separate process by way of startPublisher.
 */
#include "chain_world.h"

namespace pelk_it {

ServiceProcess startChainService(TestPlace& place, const std::string& label,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
    // Serves as both the program's argument and the name awaited; the two must match.
    const std::string name = chainServiceName(label);
    return startPublisher(place, PELK_CHAIN_SERVICE_PATH, {name}, env, name);
}

}  // namespace pelk_it
