// What the current thread is doing for another process: the identity of the caller of
// the transaction it is handling, if any.
#pragma once

#include <sys/types.h>

namespace binder_host {

struct CallerIdentity {
    uid_t uid;
    pid_t pid;
};

// Set for the duration of one incoming transaction on this thread; restores the
// enclosing identity (of an outer transaction, or none) when it ends.
class ScopedCallerIdentity {
public:
    explicit ScopedCallerIdentity(CallerIdentity caller);
    ~ScopedCallerIdentity();
    ScopedCallerIdentity(const ScopedCallerIdentity&) = delete;
    ScopedCallerIdentity& operator=(const ScopedCallerIdentity&) = delete;

private:
    const CallerIdentity* outer_;
    CallerIdentity current_;
};

}  // namespace binder_host
