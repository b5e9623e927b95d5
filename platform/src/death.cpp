// Death recipients: callbacks that run once when a remote binder's owner goes away.
#include "death.h"

#include "binder.h"
#include "proxy.h"
#include "ref.h"

namespace binder_host {

// The flag is read under the lock that AIBinder_DeathRecipient_delete sets it under, so a callback
// on another thread either finishes before the deletion goes on or is skipped.
void DeathRecipientState::call(AIBinder_DeathRecipient_onBinderDied callback, void* cookie) {
    if (callback == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(callbackMutex);
    if (!deleted) callback(cookie);
}

// Takes out at most one entry, since linking the same binder and cookie twice records two.
// `binder` serves only as an address to compare and is not dereferenced here.
void DeathRecipientState::forget(const AIBinder* binder, void* cookie) {
    AIBinder_Weak* gone = nullptr;
    {
        MutexLock lock(linksMutex);
        for (auto it = links.begin(); it != links.end(); ++it) {
            if (it->binder != binder || it->cookie != cookie) continue;
            gone = it->weak;
            links.erase(it);
            break;
        }
    }
    // After the lock: a weak reference to a proxy reports to its session.
    AIBinder_Weak_delete(gone);
}

}  // namespace binder_host

using binder_host::ABpBinder;

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    auto* recipient = new AIBinder_DeathRecipient;
    recipient->state = std::make_shared<binder_host::DeathRecipientState>(onBinderDied);
    return recipient;
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    if (recipient) recipient->state->onUnlinked.store(onUnlinked);
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    std::vector<binder_host::DeathRecipientState::WeakLink> links;
    {
        binder_host::MutexLock lock(recipient->state->linksMutex);
        // Emptying the list in one step hands its weak references to this call alone: a concurrent
        // forget() finds nothing, so none is deleted twice, and the unlinking below runs without
        // linksMutex.
        links.swap(recipient->state->links);
    }
    for (auto& link : links) {
        // Promotion gives null once the binder is gone, which leaves only the weak reference to
        // release. The cast holds because AIBinder_linkToDeath turns local binders away, so each
        // link names a proxy.
        if (binder_host::StrongRef binder = binder_host::StrongRef::adopt(AIBinder_Weak_promote(link.weak))) {
            (void)static_cast<ABpBinder*>(binder.get())->unlinkToDeath(recipient->state.get(), link.cookie);
        }
        AIBinder_Weak_delete(link.weak);
    }
    {
        // Waits for a callback of this recipient that is running on another thread.
        std::lock_guard<std::recursive_mutex> lock(recipient->state->callbackMutex);
        // Unlinking alone is not enough: a notification that has already picked up this recipient
        // may reach call() later, and this flag stops it.
        recipient->state->deleted = true;
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    // A local object cannot die without this process.
    if (!binder->isRemote()) return STATUS_INVALID_OPERATION;
    // The proxy is handed the shared state, not the recipient, so the state can outlive
    // AIBinder_DeathRecipient_delete.
    binder_status_t status = static_cast<ABpBinder*>(binder)->linkToDeath(recipient->state, cookie);
    if (status == STATUS_OK) {
        // Made before the lock: a weak reference to a proxy reports to its session.
        AIBinder_Weak* weak = AIBinder_Weak_new(binder);
        binder_host::MutexLock lock(recipient->state->linksMutex);
        recipient->state->links.push_back({weak, binder, cookie});
    }
    return status;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->isRemote()) return STATUS_INVALID_OPERATION;
    binder_status_t status = static_cast<ABpBinder*>(binder)->unlinkToDeath(recipient->state.get(), cookie);
    // A failed unlink leaves the entry recorded, so deleting the recipient still tries to unlink
    // it.
    if (status == STATUS_OK) recipient->state->forget(binder, cookie);
    return status;
}
