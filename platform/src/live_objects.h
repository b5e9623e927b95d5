// Live local binders and proxies by interface descriptor, for introspection. Counted
// when an object is made and when it goes, never per call. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace binder_host {

struct LiveCount {
    int64_t local = 0;
    int64_t proxies = 0;
};

void liveObjectMade(const std::string& descriptor, bool proxy);
void liveObjectGone(const std::string& descriptor, bool proxy);
// Descriptors with live objects, in order.
std::map<std::string, LiveCount> liveObjects();

}  // namespace binder_host
