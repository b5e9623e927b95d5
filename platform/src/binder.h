// The objects behind AIBinder and AIBinder_Class.
//
// A binder is either local (ABBinder: an object of this process whose class callbacks
// run here) or remote (ABpBinder in proxy.h: a proxy for an object of another process). Both share the reference counts: the strong count decides the object's
// life; the weak count keeps the memory while weak references exist.
#pragma once

#include <binder/binder_ibinder.h>

#include <atomic>
#include <memory>
#include <string>

#include "thread_safety.h"

struct AIBinder_Class {
    std::string descriptor;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
    std::atomic<AIBinder_onDump> onDump{nullptr};
    std::atomic<AIBinder_handleShellCommand> handleShellCommand{nullptr};
    binder_host::Mutex functionNamesMutex;
    const char** functionNames GUARDED_BY(functionNamesMutex) = nullptr;
    size_t functionNameCount GUARDED_BY(functionNamesMutex) = 0;
};

struct AIBinder {
    // `watchesOneLeft`: onOneStrongRefLeft runs when the strong count falls to one.
    explicit AIBinder(const AIBinder_Class* clazz, bool watchesOneLeft = false)
        : clazz_(clazz), watchesOneLeft_(watchesOneLeft) {}
    AIBinder(const AIBinder&) = delete;
    AIBinder& operator=(const AIBinder&) = delete;

    [[nodiscard]] virtual bool isRemote() const = 0;
    [[nodiscard]] virtual bool isAlive() const = 0;
    // The descriptor of the object behind the binder, never null.
    [[nodiscard]] virtual const char* descriptor() const = 0;
    virtual int32_t stability() const = 0;
    virtual void* userData() const { return nullptr; }
    [[nodiscard]] virtual bool associateClass(const AIBinder_Class* clazz) = 0;
    // `in` holds the interface token first. On success `*out` is the reply.
    [[nodiscard]] virtual binder_status_t transact(transaction_code_t code, std::unique_ptr<AParcel> in,
                                                   AParcel** out, binder_flags_t flags) = 0;
    [[nodiscard]] virtual binder_status_t ping() = 0;
    [[nodiscard]] virtual binder_status_t dump(int fd, const char** args, uint32_t numArgs) = 0;
    [[nodiscard]] virtual binder_status_t shellCommand(int in, int out, int err, const char** argv,
                                                       uint32_t argc) = 0;

    const AIBinder_Class* getClass() const { return clazz_.load(std::memory_order_acquire); }

    // A weak reference (AIBinder_Weak) to this binder was made or deleted: a proxy
    // tells its owner's process, which holds the object weakly for it.
    virtual void weakReferenceMade() {}
    virtual void weakReferenceGone() {}
    // A new strong reference for a weak reference's promotion, or null once the object
    // is gone. A proxy asks the owner when it has no strong reference left.
    virtual AIBinder* promote() { return tryIncStrong() ? this : nullptr; }

    void incStrong() { strong_.fetch_add(1, std::memory_order_relaxed); }
    void decStrong();
    // Takes a strong reference only while the binder still has one.
    [[nodiscard]] bool tryIncStrong();
    void incWeak() { weak_.fetch_add(1, std::memory_order_relaxed); }
    void decWeak();
    int32_t strongCount() const { return strong_.load(std::memory_order_relaxed); }

protected:
    virtual ~AIBinder() = default;
    // Runs once, when the last strong reference has gone.
    virtual void onLastStrongRef() = 0;
    // Runs whenever the strong count falls to one, for binders made to watch it; the
    // count may have moved on by the time it runs.
    virtual void onOneStrongRefLeft() {}

    std::atomic<const AIBinder_Class*> clazz_;

private:
    const bool watchesOneLeft_;
    std::atomic<int32_t> strong_{1};
    // One for all strong references together, plus one per weak reference.
    std::atomic<int32_t> weak_{1};
};

// A binder whose object lives in this process.
struct ABBinder final : AIBinder {
    ABBinder(const AIBinder_Class* clazz, void* userData);

    [[nodiscard]] bool isRemote() const override { return false; }
    [[nodiscard]] bool isAlive() const override { return true; }
    [[nodiscard]] const char* descriptor() const override { return getClass()->descriptor.c_str(); }
    int32_t stability() const override { return stability_.load(std::memory_order_relaxed); }
    void* userData() const override { return userData_; }
    [[nodiscard]] bool associateClass(const AIBinder_Class* clazz) override { return clazz == getClass(); }
    [[nodiscard]] binder_status_t transact(transaction_code_t code, std::unique_ptr<AParcel> in, AParcel** out,
                                           binder_flags_t flags) override;
    [[nodiscard]] binder_status_t ping() override { return STATUS_OK; }
    [[nodiscard]] binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    [[nodiscard]] binder_status_t shellCommand(int in, int out, int err, const char** argv,
                                               uint32_t argc) override;

    void markStability(int32_t level) { stability_.store(level, std::memory_order_relaxed); }

    // Runs the class's transaction callback for a request whose token is still unread:
    // the token must name this binder's class, or the request is refused with
    // STATUS_BAD_TYPE and the callback is not called.
    [[nodiscard]] binder_status_t dispatch(transaction_code_t code, const AParcel& in, AParcel** out);

private:
    void onLastStrongRef() override;

    void* const userData_;
    std::atomic<int32_t> stability_{0};
};

namespace binder_host {

// Transaction codes that the runtime answers itself, outside the class callback.
enum : transaction_code_t {
    kPingTransaction = 0x5f504e47,          // '_PNG'
    kDumpTransaction = 0x5f444d50,          // '_DMP'
    kShellCommandTransaction = 0x5f434d44,  // '_CMD'
};

}  // namespace binder_host
