// What the host runtime tells a tool about itself and about a binder's peer: its
// release, its protocol version and the pid behind a remote binder.
#include <binder_host/binder_host.h>

#include <unistd.h>

#include "binder.h"
#include "proxy.h"
#include "session.h"
#include "wire.h"

int32_t ABinderHost_getPeerPid(const AIBinder* binder) {
    if (binder == nullptr) return -1;
    if (!binder->isRemote()) return int32_t(getpid());
    return int32_t(static_cast<const binder_host::ABpBinder*>(binder)->session().peerPid());
}

const char* ABinderHost_getVersion() { return PELK_RUNTIME_VERSION; }

int32_t ABinderHost_getProtocolVersion() { return int32_t(binder_host::wire::kProtocolVersion); }
