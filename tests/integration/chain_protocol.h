// What the call-chain tests ask of the chain service (chain_service.cpp), shared by both
// ends: each service passes a call on along a route of names, reporting on the way.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pelk_it {

// invokeCmd(route, kChainHop, hop, {}, report, &ret) of the chain service: first
// report->onValues(hop, where(), {}) when `report` is given; then, when `route` (names
// separated by '\n') is not empty, the same call with the rest of the route and hop + 1
// on the ITransport published under its first name; else ret = hop.
inline constexpr int32_t kChainHop = 100;

// Where a hop ran: the process and the thread that served it.
struct HopPlace {
    int32_t pid = 0;
    int32_t tid = 0;
};

inline std::vector<uint8_t> encodePlace(HopPlace place) {
    std::vector<uint8_t> bytes(sizeof place);
    memcpy(bytes.data(), &place, sizeof place);
    return bytes;
}

inline HopPlace decodePlace(const std::vector<uint8_t>& bytes) {
    HopPlace place;
    if (bytes.size() == sizeof place) memcpy(&place, bytes.data(), sizeof place);
    return place;
}

// The chain service's name for `label`.
inline std::string chainServiceName(const std::string& label) {
    return "pelk.test.chain/" + label;
}

}  // namespace pelk_it
