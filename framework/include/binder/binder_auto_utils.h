// Owning holders of the platform's handles: ndk::SpAIBinder for one strong binder
// reference, and the scoped holders ndk::ScopedStatus, ndk::ScopedParcel and
// ndk::WeakBinderHolder for a status, a parcel and a weak binder reference.
//
// Holders are not synchronised. Distinct holders of one binder may live on different
// threads (the platform's counts are atomic), but one holder must not be used by two
// threads while either of them changes it.
#pragma once

#include <binder/binder_ibinder.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>

#include <assert.h>
#include <sys/cdefs.h>

#if defined(__GLIBC__)
// glibc declares __assert only when NDEBUG is not defined; the framework's checks stay
// on in every build, so it declares the function itself, exactly as the C library does.
extern "C" void __assert(const char* assertion, const char* file, int line) __THROW
        __attribute__((__noreturn__));
#endif

namespace ndk {
namespace internal {

// Ends the process through the C library's assertion handler, which reports `message`
// with the source and line of the failing check. Used for misuse of the framework,
// which is never reported to callers.
[[noreturn]] inline void fatal(const char* message, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE()) {
#if defined(__GLIBC__)
    __assert(message, file, line);
#else
    __assert(file, line, message);
#endif
}

}  // namespace internal

// Owns one strong reference of the platform's count to a binder, or nothing.
//
// Copying takes one more reference; there are no move operations, so a temporary is
// copied and gives its own reference up when it is destroyed. Not synchronised: one
// holder must not be changed by one thread while another uses it; `reset` catches some
// such races after the fact and ends the process with "Race detected.".
class SpAIBinder {
  public:
    SpAIBinder() : mBinder(nullptr) {}
    // Adopts the strong reference that the caller hands over (for example the result
    // of AIBinder_new); takes no reference of its own.
    explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
    SpAIBinder(const SpAIBinder& other) : mBinder(nullptr) { *this = other; }
    ~SpAIBinder() { reset(); }

    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this == &other) {
            return *this;
        }
        // Null is handed on too; the platform ignores it.
        AIBinder_incStrong(other.mBinder);
        reset(other.mBinder);
        return *this;
    }

    // The held binder, or null; the holder keeps its reference.
    AIBinder* get() const { return mBinder; }

    // Drops the held reference, then adopts `binder` (no reference is taken for it).
    // Ends the process with "Race detected." when the holder was changed while the old
    // reference was being dropped.
    void reset(AIBinder* binder = nullptr) {
        AIBinder* old = mBinder;
        if (old != nullptr) {
            AIBinder_decStrong(old);
        }
        AIBinder* volatile* fresh = &mBinder;
        if (*fresh != old) {
            internal::fatal("Race detected.");
        }
        mBinder = binder;
    }

    // The address of the held pointer, for platform calls that deliver a new strong
    // reference through an out-parameter. Use only on an empty holder: whatever is
    // stored there is adopted as it is.
    AIBinder** outPtr() { return &mBinder; }

  private:
    AIBinder* mBinder;
};

// Owns one platform handle of type `Handle`, or null, and releases it with `Delete`.
//
// Movable, not copyable. `reset` and destruction always call `Delete`, also with null,
// which the platform accepts. A returned holder must be used: dropping a status
// unread hides an error. Not synchronised: one thread at a time per holder.
template <typename Handle, void (*Delete)(Handle)>
class [[nodiscard]] ScopedHandle {
  public:
    ScopedHandle() : mHandle(nullptr) {}
    // Adopts `handle`.
    explicit ScopedHandle(Handle handle) : mHandle(handle) {}
    ~ScopedHandle() { reset(); }

    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    // Takes the other holder's handle; the other is left empty.
    ScopedHandle(ScopedHandle&& other) noexcept : mHandle(other.mHandle) {
        other.mHandle = nullptr;
    }
    // Deletes the held handle, then takes the other holder's; the other is left empty.
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        Handle taken = other.mHandle;
        other.mHandle = nullptr;
        reset(taken);
        return *this;
    }

    // The held handle, or null; the holder keeps ownership.
    Handle get() const { return mHandle; }

    // Deletes the held handle (also when it is null), then adopts `handle`.
    void reset(Handle handle = nullptr) {
        Delete(mHandle);
        mHandle = handle;
    }

    // The address of the held handle, for platform calls that deliver a new handle
    // through an out-parameter. Whatever is stored there is adopted as it is.
    Handle* outPtr() { return &mHandle; }

  private:
    Handle mHandle;
};

// The result status of every interface method.
using ScopedStatus = ScopedHandle<AStatus*, AStatus_delete>;
// A request or reply parcel.
using ScopedParcel = ScopedHandle<AParcel*, AParcel_delete>;
// A weak reference to a binder; AIBinder_Weak_promote on `get()` gives a strong one.
using WeakBinderHolder = ScopedHandle<AIBinder_Weak*, AIBinder_Weak_delete>;

}  // namespace ndk
