// The state behind AIBinder_DeathRecipient, shared with the proxies it is linked to so
// that deleting the recipient and a death notification can meet safely.
#pragma once

#include <binder/binder_ibinder.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "thread_safety.h"

namespace binder_host {

struct ABpBinder;

struct DeathRecipientState {
    explicit DeathRecipientState(AIBinder_DeathRecipient_onBinderDied died) : onDied(died) {}

    const AIBinder_DeathRecipient_onBinderDied onDied;
    std::atomic<AIBinder_DeathRecipient_onBinderUnlinked> onUnlinked{nullptr};
    // Held while a callback of this recipient runs, so that deleting the recipient
    // waits for it; recursive so that a callback may delete its own recipient. The one
    // lock held while user code runs, so it is not a runtime Mutex: the callback may
    // take any runtime mutex and let references go.
    std::recursive_mutex callbackMutex;
    bool deleted = false;  // guarded by callbackMutex

    // Calls the given callback unless the recipient is deleted.
    void call(AIBinder_DeathRecipient_onBinderDied callback, void* cookie);
};

}  // namespace binder_host

struct AIBinder_DeathRecipient {
    std::shared_ptr<binder_host::DeathRecipientState> state;
    binder_host::Mutex linksMutex;
    // Weak references to the binders it is linked to, with their cookies.
    std::vector<std::pair<AIBinder_Weak*, void*>> links GUARDED_BY(linksMutex);
};
