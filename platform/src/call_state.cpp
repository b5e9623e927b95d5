/*
 * Keeps a thread-local pointer to the innermost caller identity. Each scope saves the pointer it
 * replaces, so scopes must end in reverse order, on the thread that made them.
 */
#include "call_state.h"

#include <binder/binder_ibinder.h>

#include <unistd.h>

namespace binder_host {
namespace {
thread_local const CallerIdentity* tCaller = nullptr;
}

ScopedCallerIdentity::ScopedCallerIdentity(CallerIdentity caller)
    : outer_(tCaller), current_(caller) {
    tCaller = &current_;
}

ScopedCallerIdentity::~ScopedCallerIdentity() { tCaller = outer_; }

}  // namespace binder_host

uid_t AIBinder_getCallingUid() {
    // Outside a transaction the caller is this process itself.
    return binder_host::tCaller ? binder_host::tCaller->uid : getuid();
}

pid_t AIBinder_getCallingPid() {
    return binder_host::tCaller ? binder_host::tCaller->pid : getpid();
}

bool AIBinder_isHandlingTransaction() { return binder_host::tCaller != nullptr; }
