// The chain services of the call-chain tests as processes of a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "chain_protocol.h"
#include "test_world.h"

namespace pelk_it {

// Starts the chain service under chainServiceName(label), with `env` added to its
// environment, and waits for its name. On failure (reported) the transport is empty.
ServiceProcess startChainService(TestPlace& place, const std::string& label,
                                 const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace pelk_it
