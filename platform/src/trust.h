// What a client checks before it talks to a publisher: that the service directory is
// its own, and that the publisher runs as its own user, unless the shared setting
// allows others. A refusal is said on standard error once per process and reason.
// Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "result.h"

namespace binder_host {

// Each fails with the refusal as its reason.
Result serviceDirTrusted(const std::string& dir);
Result publisherTrusted(uid_t publisher, const std::string& name);

}  // namespace binder_host
