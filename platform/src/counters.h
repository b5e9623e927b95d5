// Process-wide counts of live runtime objects, read by the debug operations.
#pragma once

#include <atomic>
#include <cstdint>

namespace binder_host {

struct Counters {
    std::atomic<int64_t> localBinders{0};
    std::atomic<int64_t> proxies{0};
    std::atomic<int64_t> parcels{0};
    std::atomic<int64_t> statuses{0};
    std::atomic<int64_t> weakRefs{0};
    std::atomic<int64_t> peerWeakHolds{0};
};

Counters& counters();

}  // namespace binder_host
