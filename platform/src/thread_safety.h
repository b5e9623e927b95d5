// Locks the compiler checks. Under Clang with -Wthread-safety the macros below are its
// thread-safety attributes (as Abseil and Chromium spell them); elsewhere they vanish.
// Mutex is the runtime's one mutex type, annotated as a capability; MutexLock holds
// it for a scope.
//
// The runtime's lock rules:
// - No runtime mutex is taken while another is held. Each guards its own object's
//   state and nothing else; work that needs two takes them one after the other.
// - A proxy's last release re-enters its session (its handle table's lock), so no
//   binder reference is given back while a runtime mutex is held: see RefDrops in
//   ref.h.
// Builds with assertions check the first rule at run time; Clang checks that every
// guarded member is touched with its mutex held.
#pragma once

#include <cassert>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define PELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PELK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PELK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PELK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PELK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) PELK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) PELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) PELK_THREAD_ANNOTATION(lock_returned(x))

namespace binder_host {

#ifndef NDEBUG
// How many runtime mutexes this thread holds: at most one, by the first rule.
inline thread_local int tRuntimeLocksHeld = 0;
#endif

// True when this thread holds no runtime mutex (always true without assertions).
inline bool holdsNoRuntimeLock() {
#ifndef NDEBUG
    return tRuntimeLocksHeld == 0;
#else
    return true;
#endif
}

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() {
        assert(holdsNoRuntimeLock() && "a runtime mutex is taken while another is held");
        mutex_.lock();
#ifndef NDEBUG
        ++tRuntimeLocksHeld;
#endif
    }
    void unlock() RELEASE() {
#ifndef NDEBUG
        --tRuntimeLocksHeld;
#endif
        mutex_.unlock();
    }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets the mutex go while waiting for `cv`, and holds it again on return (perhaps
    // spuriously woken: callers wait in a loop on their condition).
    void wait(std::condition_variable& cv) {
        std::unique_lock<std::mutex> native(mutex_.mutex_, std::adopt_lock);
#ifndef NDEBUG
        --tRuntimeLocksHeld;
#endif
        cv.wait(native);
#ifndef NDEBUG
        ++tRuntimeLocksHeld;
#endif
        native.release();
    }

private:
    Mutex& mutex_;
};

}  // namespace binder_host
