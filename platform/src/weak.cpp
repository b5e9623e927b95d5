// Weak binder references: they keep the binder's memory, not the object, alive; one to
// a proxy also holds the owner's object weakly, so that it can be promoted while the
// object lives there.
#include <binder/binder_ibinder.h>

#include "binder.h"
#include "counters.h"
#include "ref.h"

struct AIBinder_Weak {
    explicit AIBinder_Weak(AIBinder* b) : binder(binder_host::WeakRef::retain(b)) {
        if (b) b->weakReferenceMade();
        binder_host::counters().weakRefs.fetch_add(1, std::memory_order_relaxed);
    }
    ~AIBinder_Weak() {
        if (binder) binder.get()->weakReferenceGone();
        binder_host::counters().weakRefs.fetch_sub(1, std::memory_order_relaxed);
    }
    AIBinder_Weak(const AIBinder_Weak&) = delete;
    AIBinder_Weak& operator=(const AIBinder_Weak&) = delete;

    const binder_host::WeakRef binder;
};

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) { return new AIBinder_Weak(binder); }

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    return weakBinder && weakBinder->binder ? weakBinder->binder.get()->promote() : nullptr;
}

AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
    return weak ? new AIBinder_Weak(weak->binder.get()) : nullptr;
}
