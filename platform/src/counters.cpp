#include "counters.h"

#include <binder_host/binder_host.h>

namespace binder_host {

Counters& counters() {
    // Never destroyed: binders may still be released while the process exits.
    static Counters* instance = new Counters;
    return *instance;
}

}  // namespace binder_host

using binder_host::counters;

int64_t ABinderHost_debugLiveLocalBinders() { return counters().localBinders.load(); }
int64_t ABinderHost_debugLiveProxies() { return counters().proxies.load(); }
int64_t ABinderHost_debugLiveParcels() { return counters().parcels.load(); }
int64_t ABinderHost_debugLiveStatuses() { return counters().statuses.load(); }
int64_t ABinderHost_debugLiveWeakRefs() { return counters().weakRefs.load(); }
int64_t ABinderHost_debugPeerWeakHolds() { return counters().peerWeakHolds.load(); }
