// A remote binder: the proxy in this process for an object of another process.
//
// Safe to use from any thread. Transactions go to the owner through the session; when
// the session ends every transaction returns STATUS_DEAD_OBJECT and the linked death
// recipients run once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "binder.h"
#include "thread_safety.h"

namespace binder_host {

class Session;
struct DeathRecipientState;

struct ABpBinder final : AIBinder {
    ABpBinder(std::shared_ptr<Session> session, uint64_t handle, std::string descriptor,
              int32_t stability);
    ~ABpBinder() override;

    [[nodiscard]] bool isRemote() const override { return true; }
    [[nodiscard]] bool isAlive() const override;
    [[nodiscard]] const char* descriptor() const override { return descriptor_.c_str(); }
    int32_t stability() const override { return stability_; }
    [[nodiscard]] bool associateClass(const AIBinder_Class* clazz) override;
    [[nodiscard]] binder_status_t transact(transaction_code_t code, std::unique_ptr<AParcel> in, AParcel** out,
                                           binder_flags_t flags) override;
    [[nodiscard]] binder_status_t ping() override;
    [[nodiscard]] binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    [[nodiscard]] binder_status_t shellCommand(int in, int out, int err, const char** argv,
                                               uint32_t argc) override;

    void weakReferenceMade() override;
    void weakReferenceGone() override;
    [[nodiscard]] AIBinder* promote() override;

    [[nodiscard]] binder_status_t linkToDeath(const std::shared_ptr<DeathRecipientState>& recipient, void* cookie);
    [[nodiscard]] binder_status_t unlinkToDeath(const DeathRecipientState* recipient, void* cookie);
    // Runs every linked recipient once; later links fail with STATUS_DEAD_OBJECT.
    void notifyDeath();

    Session& session() const { return *session_; }
    // The peer's handle of the object. What the proxy received of it, and when it is
    // given up, is the session's handle table's business: both hooks below report there.
    const uint64_t handle;

private:
    struct Link {
        std::shared_ptr<DeathRecipientState> recipient;
        void* cookie;
    };

    // The last strong reference went: the session releases what the proxy received.
    void onLastStrongRef() override;
    // Down to one strong reference, perhaps the session's own: then the proxy is unused.
    void onOneStrongRefLeft() override;
    [[nodiscard]] binder_status_t transactWithArgs(transaction_code_t code, const int* fds, int fdCount,
                                                   const char** args, uint32_t numArgs);

    const std::shared_ptr<Session> session_;
    const std::string descriptor_;
    const int32_t stability_;
    Mutex deathMutex_;
    std::vector<Link> links_ GUARDED_BY(deathMutex_);
    bool died_ GUARDED_BY(deathMutex_) = false;
};

}  // namespace binder_host
