// Owners of binder references: a StrongRef owns one strong reference, a WeakRef one weak
// reference. Empty by default; adopt() takes over a reference already counted, retain()
// counts a new one; the destructor and reset() give it back. Movable, not copyable.
// One thread at a time per owner; the binder itself may be shared by any threads.
//
// Giving back a proxy's last strong reference re-enters the proxy's session, which
// takes the session's handle-table lock: never drop a StrongRef while a runtime mutex
// is held. Work done under a lock moves the references it lets go into a RefDrops
// declared before the lock, so that they are dropped after it is released.
#pragma once

#include <utility>
#include <vector>

#include "binder.h"
#include "thread_safety.h"

namespace binder_host {

class StrongRef {
public:
    StrongRef() = default;
    static StrongRef adopt(AIBinder* binder) { return StrongRef(binder); }
    static StrongRef retain(AIBinder* binder) {
        if (binder) binder->incStrong();
        return StrongRef(binder);
    }
    // A new reference when `binder` still has a strong one, else empty.
    static StrongRef tryRetain(AIBinder* binder) {
        return binder && binder->tryIncStrong() ? StrongRef(binder) : StrongRef();
    }
    ~StrongRef() { reset(); }
    StrongRef(StrongRef&& other) noexcept : binder_(other.release()) {}
    StrongRef& operator=(StrongRef&& other) noexcept {
        if (this != &other) {
            StrongRef old(std::exchange(binder_, other.release()));
        }
        return *this;
    }
    StrongRef(const StrongRef&) = delete;
    StrongRef& operator=(const StrongRef&) = delete;

    AIBinder* get() const { return binder_; }
    AIBinder* operator->() const { return binder_; }
    explicit operator bool() const { return binder_ != nullptr; }
    // Hands the reference to the caller, who must give it back.
    [[nodiscard]] AIBinder* release() { return std::exchange(binder_, nullptr); }
    void reset() {
        if (AIBinder* old = std::exchange(binder_, nullptr)) {
            assert(holdsNoRuntimeLock() && "a binder reference is given back under a runtime lock");
            old->decStrong();
        }
    }

private:
    explicit StrongRef(AIBinder* binder) : binder_(binder) {}
    AIBinder* binder_ = nullptr;
};

class WeakRef {
public:
    WeakRef() = default;
    static WeakRef retain(AIBinder* binder) {
        if (binder) binder->incWeak();
        return WeakRef(binder);
    }
    ~WeakRef() { reset(); }
    WeakRef(WeakRef&& other) noexcept : binder_(std::exchange(other.binder_, nullptr)) {}
    WeakRef& operator=(WeakRef&& other) noexcept {
        if (this != &other) {
            AIBinder* old = std::exchange(binder_, std::exchange(other.binder_, nullptr));
            if (old) old->decWeak();
        }
        return *this;
    }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    // The binder's memory, valid while this owner holds it; its object may be gone.
    AIBinder* get() const { return binder_; }
    explicit operator bool() const { return binder_ != nullptr; }
    // A strong reference while the object lives, else empty.
    StrongRef promote() const { return StrongRef::tryRetain(binder_); }
    void reset() {
        if (AIBinder* old = std::exchange(binder_, nullptr)) old->decWeak();
    }

private:
    explicit WeakRef(AIBinder* binder) : binder_(binder) {}
    AIBinder* binder_ = nullptr;
};

// References let go of under a lock, dropped when this goes out of scope: declare it
// before the lock guard, so that it outlives the guard.
class RefDrops {
public:
    RefDrops() = default;
    RefDrops(const RefDrops&) = delete;
    RefDrops& operator=(const RefDrops&) = delete;
    ~RefDrops() { refs_.clear(); }

    void add(StrongRef ref) {
        if (ref) refs_.push_back(std::move(ref));
    }
    void add(std::vector<StrongRef>&& refs) {
        for (StrongRef& ref : refs) add(std::move(ref));
        refs.clear();
    }
    bool empty() const { return refs_.empty(); }

private:
    std::vector<StrongRef> refs_;
};

}  // namespace binder_host
