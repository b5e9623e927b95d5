// The chain services of the call-chain tests as processes of a test.
#pragma once

#include <string>

#include "chain_protocol.h"
#include "test_world.h"

namespace pelk_it {

// Starts the chain service under chainServiceName(label) and waits for its name. On
// failure (reported) the transport is empty.
ServiceProcess startChainService(TestPlace& place, const std::string& label);

}  // namespace pelk_it
