// Reference counting and the C operations on binders.
#include "binder.h"

#include <binder/binder_stability.h>
#include <binder_host/binder_host.h>

#include "counters.h"
#include "live_objects.h"
#include "parcel.h"

// All strong references together own one weak reference. Whoever takes the strong count from 1 to
// 0 runs onLastStrongRef and then gives that weak reference back, which frees the memory unless
// others still hold it weakly.
void AIBinder::decStrong() {
    if (!watchesOneLeft_) {
        if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            onLastStrongRef();
            decWeak();
        }
        return;
    }
    // Another thread may drop the last reference right after ours: the memory must
    // outlive the look at the binder that follows the decrement.
    incWeak();
    // With two strong references and no weak ones, weak_ is 2 here. If another thread drops the
    // last strong reference just after this line, its decWeak leaves 1, so onOneStrongRefLeft
    // still runs on valid memory and the decWeak at the end deletes the binder.
    int32_t before = strong_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        onLastStrongRef();
        decWeak();
    } else if (before == 2) {
        onOneStrongRefLeft();
    }
    decWeak();
}

// The caller must keep the memory alive, usually through a weak reference. A plain increment could
// revive a binder whose onLastStrongRef has already run; here a failed exchange reloads current,
// so a count that has reached 0 ends the loop.
bool AIBinder::tryIncStrong() {
    int32_t current = strong_.load(std::memory_order_relaxed);
    while (current > 0) {
        if (strong_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void AIBinder::decWeak() {
    // The acquire-release order makes what other threads wrote before dropping their references
    // visible to the destructor. The caller must not touch the binder afterwards unless it holds
    // another reference.
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ABBinder::ABBinder(const AIBinder_Class* clazz, void* userData)
    : AIBinder(clazz), userData_(userData) {
    binder_host::counters().localBinders.fetch_add(1, std::memory_order_relaxed);
    binder_host::liveObjectMade(clazz->descriptor, false);
}

void ABBinder::onLastStrongRef() {
    // Counted out first, so that whoever learns of the destruction from the callback
    // already sees the count without it.
    binder_host::counters().localBinders.fetch_sub(1, std::memory_order_relaxed);
    binder_host::liveObjectGone(getClass()->descriptor, false);
    // The user data ends with the last strong reference, not with the memory: while weak
    // references remain, userData_ keeps its old value but must not be used.
    getClass()->onDestroy(userData_);
}

binder_status_t ABBinder::dump(int fd, const char** args, uint32_t numArgs) {
    // Loaded once, so that a setter on another thread cannot change it between the test and the
    // call. Without a callback, a dump succeeds and writes nothing.
    AIBinder_onDump onDump = getClass()->onDump.load();
    return onDump ? onDump(this, fd, args, numArgs) : STATUS_OK;
}

binder_status_t ABBinder::shellCommand(int in, int out, int err, const char** argv, uint32_t argc) {
    AIBinder_handleShellCommand handle = getClass()->handleShellCommand.load();
    // Unlike a dump, a command without a handler is an error.
    return handle ? handle(this, in, out, err, argv, argc) : STATUS_INVALID_OPERATION;
}

// --- the C operations ---

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    void* userData = clazz->onCreate(args);
    // The strong count starts at 1, and that reference is the caller's. Null user data from
    // onCreate still yields a binder.
    return new ABBinder(clazz, userData);
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder && binder->isRemote(); }

bool AIBinder_isAlive(const AIBinder* binder) { return binder && binder->isAlive(); }

binder_status_t AIBinder_ping(AIBinder* binder) {
    return binder ? binder->ping() : STATUS_UNEXPECTED_NULL;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    // A null array is accepted only with a count of 0.
    if (numArgs != 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->dump(fd, args, numArgs);
}

binder_status_t ABinderHost_shellCommand(AIBinder* binder, int in, int out, int err,
                                         const char** argv, uint32_t argc) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (argc != 0 && argv == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->shellCommand(in, out, err, argv, argc);
}

void AIBinder_incStrong(AIBinder* binder) {
    if (binder) binder->incStrong();
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder) binder->decStrong();
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) { return binder ? binder->strongCount() : -1; }

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    return binder && clazz && binder->associateClass(clazz);
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder ? binder->getClass() : nullptr;
}

void* AIBinder_getUserData(AIBinder* binder) { return binder ? binder->userData() : nullptr; }

void AIBinder_markVintfStability(AIBinder* binder) {
    // Only the owner of an object can declare what its interface promises.
    if (binder && !binder->isRemote()) {
        // The cast relies on ABBinder being the only kind of binder that reports itself as not
        // remote.
        static_cast<ABBinder*>(binder)->markStability(ABINDER_HOST_STABILITY_VINTF);
    }
}

int32_t ABinderHost_getStability(const AIBinder* binder) {
    return binder ? binder->stability() : ABINDER_HOST_STABILITY_UNDECLARED;
}

const char* ABinderHost_getDescriptor(const AIBinder* binder) {
    return binder ? binder->descriptor() : nullptr;
}
