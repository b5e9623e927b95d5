// What a client may rely on from the example service that `transportctl serve` runs.
//
// invokeCmd answers at once with ret = the number of payload bytes received
// (data1.size() + data2.size(), at most 2147483647) and, when the caller gave a
// callback, reports onValues(param1, data1, data2) once: inside the call, or from the
// service's worker thread after the answer when the call asks for it (kAsyncCallback)
// or the service runs with --async. A call answered with an injected error status
// reports nothing.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace transportctl {

// The bit of param2 that asks for onValues from the worker instead of inside the call.
constexpr int32_t kAsyncCallback = 0x40000000;

inline int32_t loopbackRet(size_t data1Size, size_t data2Size) {
    const size_t total = data1Size + data2Size;
    const size_t most = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(total < most ? total : most);
}

// The name the service is published under unless --name says otherwise.
inline std::string defaultServiceName() {
    return std::string(aidl::vendor::pelk::hardware::transport::ITransport::descriptor) +
           "/default";
}

}  // namespace transportctl
