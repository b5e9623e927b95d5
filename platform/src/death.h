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

    // Weak references to the binders it is linked to, with their cookies, for unlinking
    // when the recipient is deleted. A link goes when its binder's death has been told:
    // its weak reference would otherwise keep the dead proxy, and with it the sockets
    // of its session, for as long as the recipient lives.
    struct WeakLink {
        AIBinder_Weak* weak;
        const AIBinder* binder;
        void* cookie;
    };
    Mutex linksMutex;
    std::vector<WeakLink> links GUARDED_BY(linksMutex);
    // Forgets the link of `binder` with `cookie`; its death has been told.
    void forget(const AIBinder* binder, void* cookie) EXCLUDES(linksMutex);
};

}  // namespace binder_host

struct AIBinder_DeathRecipient {
    std::shared_ptr<binder_host::DeathRecipientState> state;
};
