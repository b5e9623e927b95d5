/*
 * Keeps a process-wide tally of live objects per descriptor, which both hooks change through add()
 * under one lock.
 */
#include "live_objects.h"

#include <mutex>

namespace binder_host {
namespace {

struct Registry {
    std::mutex mutex;  // a leaf: nothing else is taken under it
    std::map<std::string, LiveCount> counts;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: objects may go during exit
    return *r;
}

void add(const std::string& descriptor, bool proxy, int64_t delta) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    LiveCount& c = r.counts[descriptor];
    (proxy ? c.proxies : c.local) += delta;
    // Erased at zero on both sides, so liveObjects() lists no dead descriptors; `c` dangles
    // afterwards, so this stays last.
    if (c.proxies == 0 && c.local == 0) r.counts.erase(descriptor);
}

}  // namespace

void liveObjectMade(const std::string& descriptor, bool proxy) { add(descriptor, proxy, 1); }
void liveObjectGone(const std::string& descriptor, bool proxy) { add(descriptor, proxy, -1); }

std::map<std::string, LiveCount> liveObjects() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Copied before the lock is released, so the caller's map never changes under it.
    return r.counts;
}

}  // namespace binder_host
