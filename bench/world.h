// The benchmark's world, set up once before the benchmarks run: a fresh service
// directory, the binder service and the raw service each in a process of its own, the
// proxy to the binder service, and the bytes each call pattern puts on the wire.
//
// start and stop run on the main thread; between them everything is read-only.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "raw_pingpong.h"

namespace bench {

// The page the service processes count their allocations into.
struct ServiceStats {
    AllocStats binder;
    AllocStats raw;
};

// A call pattern: invokeCmd with `bytes` of data1, data2 empty, with or without a
// callback that the service calls inside the call.
struct Pattern {
    size_t bytes;
    bool callback;
    bool operator<(const Pattern& other) const {
        return std::make_pair(bytes, callback) < std::make_pair(other.bytes, other.callback);
    }
};

struct World {
    std::shared_ptr<aidl::vendor::pelk::hardware::transport::ITransport> remote;
    std::string rawPath;
    ServiceStats* serviceStats = nullptr;
    pid_t binderPid = -1;
    pid_t rawPid = -1;
    // What one call of each pattern sends and receives, captured on the wire.
    std::map<Pattern, Script> scripts;

    // The captured script of `pattern`, or null when it was not captured.
    const Script* script(Pattern pattern) const;
};

// Commands the service processes run under (say, valgrind and its options), the
// service's own command line appended; empty for none.
struct ServiceWrappers {
    std::vector<std::string> binder;
    std::vector<std::string> raw;
};

// Sets the world up for the benchmark patterns; false, with the reason on standard
// error, on failure (what was started is ended).
bool startWorld(const std::vector<Pattern>& patterns, const ServiceWrappers& wrappers = {});
// Ends the service processes and removes the service directory.
void stopWorld();
const World& world();

// The body of a role argument of the benchmark binary (a service process); null when
// `role` is not one.
using RoleMain = int (*)(int argc, char** argv);
RoleMain serviceRole(const std::string& role);

}  // namespace bench
