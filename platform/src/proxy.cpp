/*
 * Turns calls on a local AIBinder into requests on a Session and keeps the list of death links.
 * Transactions, pings, dumps and shell commands end in Session::transact() with this proxy's
 * handle, the last three by way of transactWithArgs(). The reference hooks and promote() hand over
 * to the session as well. The links live under deathMutex_: died_ turns true once, in
 * notifyDeath(), and from then on links_ stays empty. Recipients are called with that mutex
 * released.
 */
#include "proxy.h"

#include <algorithm>
#include <cstring>

#include "death.h"
#include "live_objects.h"
#include "parcel.h"
#include "session.h"

namespace binder_host {

ABpBinder::ABpBinder(std::shared_ptr<Session> session, uint64_t h, std::string descriptor,
                     int32_t stability)
    : AIBinder(nullptr, /*watchesOneLeft=*/true),
      handle(h),
      session_(std::move(session)),
      descriptor_(std::move(descriptor)),
      stability_(stability) {
    liveObjectMade(descriptor_, true);
}

ABpBinder::~ABpBinder() { liveObjectGone(descriptor_, true); }

void ABpBinder::onLastStrongRef() { session_->proxyGone(this); }

void ABpBinder::onOneStrongRefLeft() { session_->proxyMayBeUnused(this); }

void ABpBinder::weakReferenceMade() { session_->weakReferenceMade(handle); }

void ABpBinder::weakReferenceGone() { session_->weakReferenceGone(handle); }

AIBinder* ABpBinder::promote() {
    StrongRef promoted = session_->promote(handle, descriptor_, stability_);
    // This proxy gone, a new one stands for the object: it keeps the class this one
    // was used with (same descriptor, so the association holds).
    const AIBinder_Class* clazz = getClass();
    if (promoted && promoted.get() != this && clazz) (void)promoted->associateClass(clazz);
    // The caller gets the strong reference itself and must give it back; an empty promotion comes
    // out as null.
    return promoted.release();
}

bool ABpBinder::isAlive() const { return !session_->dead(); }

bool ABpBinder::associateClass(const AIBinder_Class* clazz) {
    if (clazz->descriptor != descriptor_) return false;
    // The first class associated stays the proxy's class; later ones of the same
    // descriptor are accepted as they are.
    const AIBinder_Class* none = nullptr;
    // Only an exchange from null succeeds, so when two threads race, one class is stored; the
    // other still gets true because its descriptor matched.
    clazz_.compare_exchange_strong(none, clazz, std::memory_order_acq_rel);
    return true;
}

binder_status_t ABpBinder::transact(transaction_code_t code, std::unique_ptr<AParcel> in,
                                    AParcel** out, binder_flags_t flags) {
    return session_->transact(handle, code, *in, out, flags, nullptr, 0, this);
}

// The request is the argument count followed by the strings: {"-a", "x"} is written as 2, "-a",
// "x", and a ping as just 0. A null argument returns before anything is sent. The reply is
// dropped, and only the status goes back.
binder_status_t ABpBinder::transactWithArgs(transaction_code_t code, const int* fds, int fdCount,
                                            const char** args, uint32_t numArgs) {
    AParcel request;
    binder_status_t status = request.writeInt32(int32_t(numArgs));
    for (uint32_t i = 0; status == STATUS_OK && i < numArgs; ++i) {
        if (args[i] == nullptr) return STATUS_UNEXPECTED_NULL;
        status = request.writeString(args[i], int32_t(strlen(args[i])));
    }
    if (status != STATUS_OK) return status;
    AParcel* reply = nullptr;
    status = session_->transact(handle, code, request, &reply, 0, fds, fdCount, this);
    delete reply;
    return status;
}

binder_status_t ABpBinder::ping() { return transactWithArgs(kPingTransaction, nullptr, 0, nullptr, 0); }

binder_status_t ABpBinder::dump(int fd, const char** args, uint32_t numArgs) {
    return transactWithArgs(kDumpTransaction, &fd, 1, args, numArgs);
}

binder_status_t ABpBinder::shellCommand(int in, int out, int err, const char** argv, uint32_t argc) {
    const int fds[3] = {in, out, err};
    return transactWithArgs(kShellCommandTransaction, fds, 3, argv, argc);
}

binder_status_t ABpBinder::linkToDeath(const std::shared_ptr<DeathRecipientState>& recipient,
                                       void* cookie) {
    MutexLock lock(deathMutex_);
    // Checked under the lock that notifyDeath() takes: a link added before it gets there is
    // swapped out with the rest and still told, a later one is refused.
    if (died_ || session_->dead()) return STATUS_DEAD_OBJECT;
    links_.push_back({recipient, cookie});
    return STATUS_OK;
}

binder_status_t ABpBinder::unlinkToDeath(const DeathRecipientState* recipient, void* cookie) {
    // Declared outside the lock so that the recipient stays alive for the callback made after the
    // release. One link goes per call: a pair linked twice takes two.
    Link removed;
    {
        MutexLock lock(deathMutex_);
        auto it = std::find_if(links_.begin(), links_.end(), [&](const Link& l) {
            return l.recipient.get() == recipient && l.cookie == cookie;
        });
        if (it == links_.end()) return died_ ? STATUS_DEAD_OBJECT : STATUS_NAME_NOT_FOUND;
        removed = std::move(*it);
        links_.erase(it);
    }
    removed.recipient->call(removed.recipient->onUnlinked.load(), cookie);
    return STATUS_OK;
}

void ABpBinder::notifyDeath() {
    std::vector<Link> links;
    {
        MutexLock lock(deathMutex_);
        if (died_) return;
        died_ = true;
        // Taking the whole list lets a recipient link or unlink from its callback without meeting
        // a held lock; such an unlink finds nothing and returns STATUS_DEAD_OBJECT.
        links.swap(links_);
    }
    for (Link& link : links) {
        link.recipient->call(link.recipient->onDied, link.cookie);
        link.recipient->call(link.recipient->onUnlinked.load(), link.cookie);
        link.recipient->forget(this, link.cookie);
    }
}

}  // namespace binder_host
