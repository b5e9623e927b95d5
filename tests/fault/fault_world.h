// The small world of a fault test: a client that starts from nothing and is timed until
// it is served, and the service's own view of what it holds.
#pragma once

#include <chrono>
#include <string>

#include "process_harness.h"
#include "raw_peer.h"
#include "test_world.h"

namespace pelk_fault {

using namespace pelk_it;

// How long a fresh client may take to be served while hostile peers are at work: the
// stall bound the services of these tests run with, and then some.
inline constexpr const char* kStallMs = "500";
inline constexpr auto kPrompt = std::chrono::seconds(3);

// The test service with the stall bound above.
ServiceProcess startStrictService(TestPlace& place);

// A ping of `handle` on a data socket, with `objects` binder table entries of objects
// of the sender (handles from `firstObject`), which the receiver holds while it serves.
std::vector<uint8_t> pingFrame(uint64_t handle, uint16_t objects = 0, uint64_t firstObject = 1);

// A new client's first call, from its connection to its answer: a ping of the name's
// object over a session of its own. How long it took, or nullopt (reported) when it
// was not served by `deadline`.
std::optional<Clock::duration> timeFreshClient(TestPlace& place, Clock::time_point deadline);

// Polls the service's counter until it is `expected`; its last value.
int32_t awaitCounter(ITransport& service, Counter counter, int32_t expected,
                     Clock::time_point deadline);

// How often `what` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& what);

}  // namespace pelk_fault
