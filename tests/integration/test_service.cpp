// The test service: an ITransport whose invokeCmd does what the integration tests ask
// (service_protocol.h), and an echo object of a class of its own. Started by the tests
// with the service directory in its environment; serves until it is killed.
//
//   pelk_test_service [--refuse-uid=UID]
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_protocol.h"
#include "support/descriptors.h"

namespace {

using aidl::vendor::pelk::hardware::transport::BnTransport;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;
using Bytes = std::vector<uint8_t>;
using namespace pelk_it;

// No wait of the service outlives a test that forgot to end it.
constexpr auto kLongestWait = std::chrono::seconds(60);

ndk::ScopedStatus ok() {
    return ndk::ScopedStatus(AStatus_newOk());
}

using pelk_support::writeAll;

// kDropKept: the kept objects are defined below.
int32_t dropKept(int32_t id);

// The service's implementation: the operations of service_protocol.h, and dump and
// shell-command hooks. invokeCmd runs on several binder threads at once; the state it
// changes is guarded by mutex_.
class TestService : public BnTransport {
  public:
    // One death recipient serves every link that hold() makes. The cookie given at link time, not
    // the recipient, tells onCallbackDied which service to update.
    explicit TestService(std::optional<uid_t> refusedUid) : refusedUid_(refusedUid) {
        deathRecipient_ = AIBinder_DeathRecipient_new(&TestService::onCallbackDied);
    }

    // The service's own binder, for its strong count; set once before serving.
    void setRoot(AIBinder* root) { root_ = root; }

    // Passes each call through three gates in order: the uid refusal, the served count, and the
    // null check for operations that use the callback. A refused caller is therefore not counted,
    // while a call turned away for lacking a callback is. A result goes out through *ret, and an
    // exception status means that *ret carries no answer.
    ndk::ScopedStatus invokeCmd(const Bytes& data1, int32_t op, int32_t param2, const Bytes& data2,
                                const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override {
        if (refusedUid_ && AIBinder_getCallingUid() == *refusedUid_) {
            return ndk::ScopedStatus(
                    AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "caller refused by uid"));
        }
        // Reading a counter must not change it: after five other calls, kCount with kServedCalls
        // gives 5 however often it is asked. The lock ends with this block, as the operations
        // below take mutex_ themselves and it is not recursive.
        if (op != kCount) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++served_;
        }
        // An operation that uses `callback` without a null check of its own has to be listed here,
        // or a null from the client would be dereferenced in the switch.
        const bool needsCallback = op == kReport || op == kReportLater || op == kBlock ||
                                   op == kHold || op == kCallbackMeta || op == kReportBig ||
                                   op == kHoldWeakly;
        if (needsCallback && callback == nullptr) {
            return ndk::ScopedStatus(AStatus_fromExceptionCode(EX_ILLEGAL_ARGUMENT));
        }
        switch (op) {
            case kReport: {
                // The callback runs inside the client's own call, so the client hears onValues
                // before it gets its answer. The two byte arrays go back in swapped order, and the
                // answer is the negated param2: 7 comes back as -7.
                ndk::ScopedStatus reported = callback->onValues(param2, data2, data1);
                if (!AStatus_isOk(reported.get())) {
                    // The callback's failure is wrapped as a service-specific error, so that the
                    // client can tell it from a failure of its own call to the service.
                    return ndk::ScopedStatus(AStatus_fromServiceSpecificError(codeOf(reported)));
                }
                *ret = -param2;
                return ok();
            }
            case kReportLater:
                // Everything is captured by value because the thread outlives this call, and
                // references to the arguments would dangle once it returns. The answer does not
                // wait for the callback, and the callback's result is dropped.
                std::thread([callback, param2, data1, data2] {
                    (void)callback->onValues(param2, data2, data1);
                }).detach();
                *ret = -param2;
                return ok();
            case kBlock:
                return block(callback, param2, ret);
            case kUnblock: {
                // The flag is never cleared, so one kUnblock frees all the calls waiting in
                // block() and lets later ones through without a wait.
                std::lock_guard<std::mutex> lock(mutex_);
                unblocked_ = true;
                changed_.notify_all();
                *ret = 0;
                return ok();
            }
            case kHold:
                return ndk::ScopedStatus(AStatus_fromStatus(hold(callback, param2, ret)));
            case kDrop: {
                // Locals are destroyed in reverse order, so declaring this before the lock means
                // mutex_ is already free when the reference goes. Swapping the two lines would
                // release the callback under the lock.
                std::shared_ptr<IInvokeCmdCB> dropped;  // released after the lock
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = held_.find(param2);
                *ret = it == held_.end() ? 0 : 1;
                if (it != held_.end()) {
                    dropped = std::move(it->second);
                    held_.erase(it);
                }
                return ok();
            }
            case kCallHeld: {
                // heldCallback returns a reference of its own and gives up the lock before
                // onValues is called. A callback that calls back into this service can then take
                // mutex_. An id that is not held answers -1.
                std::shared_ptr<IInvokeCmdCB> target = heldCallback(param2);
                *ret = target ? codeOf(target->onValues(param2, {}, {})) : -1;
                return ok();
            }
            case kPruneDead:
                *ret = pruneDead();
                return ok();
            case kAwaitDeaths: {
                std::unique_lock<std::mutex> lock(mutex_);
                // deaths_ is a total since the process started, so param2 has to include the
                // deaths of earlier tests. When the time runs out, the answer is the count reached
                // so far, and the client sees a number below the one it asked for.
                changed_.wait_for(lock, kLongestWait, [&] { return deaths_ >= param2; });
                *ret = deaths_;
                return ok();
            }
            case kCount:
                *ret = count(Counter(param2));
                return ok();
            case kIdentity:
                *ret = identity(Identity(param2));
                return ok();
            case kCallbackMeta: {
                // Three outcomes share one integer: the code of a failed call, the callback's
                // version when its hash equals the one this service was built with, and -1 when
                // the hashes differ. The hash is asked for only if the version call succeeded.
                int32_t version = 0;
                std::string hash;
                ndk::ScopedStatus status = callback->getInterfaceVersion(&version);
                if (AStatus_isOk(status.get())) status = callback->getInterfaceHash(&hash);
                *ret = !AStatus_isOk(status.get())  ? codeOf(status)
                       : hash == IInvokeCmdCB::hash ? version
                                                    : -1;
                return ok();
            }
            case kReportBig:
                *ret = codeOf(callback->onValues(param2, Bytes(size_t(param2), 0x5a), {}));
                return ok();
            // Counts the bytes of both arrays as they arrived: 3 in data1 and 2 in data2 give 5.
            // It touches no other state, which makes it a cheap check that the service still
            // answers.
            case kSize:
                *ret = int32_t(data1.size() + data2.size());
                return ok();
            // Here data1 is not a payload but the characters of a service name, without a
            // terminator.
            case kSendBack:
                *ret = sendBack(std::string(data1.begin(), data1.end()), param2);
                return ok();
            // The receiving end of sendBack(), when the owner it calls is a service of this class.
            // Taking delivery of the callback is all there is to do, and the reference ends with
            // the call.
            case kSentBack:
                *ret = 0;
                return ok();
            case kDropKept:
                *ret = dropKept(param2);
                return ok();
            case kHoldWeakly:
                holdWeakly(callback, param2);
                *ret = 0;
                return ok();
            case kPromoteWeak:
                *ret = promoteWeak(param2);
                return ok();
            default:
                return ndk::ScopedStatus(AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION));
        }
    }

    // Writes one line, such as "test service pid 42, served 3, args [a] [b]". count() takes
    // mutex_, so it must not be held here.
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        std::string text = "test service pid " + std::to_string(getpid()) + ", served " +
                           std::to_string(count(kServedCalls)) + ", args";
        for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" [") + args[i] + "]";
        writeAll(fd, text + "\n");
        return STATUS_OK;
    }

    // echo ARGS... writes the arguments to out; cat copies in to out until its end;
    // anything else is refused on err.
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override {
        const std::string command = argc > 0 ? argv[0] : "";
        if (command == "echo") {
            std::string text;
            // A space goes before each argument but the first: "echo a b" writes "a b" and a
            // newline, and a bare "echo" writes the newline alone.
            for (uint32_t i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
            writeAll(out, text + "\n");
            return STATUS_OK;
        }
        if (command == "cat") {
            char buffer[4096];
            ssize_t n;
            while ((n = read(in, buffer, sizeof buffer)) > 0)
                writeAll(out, std::string(buffer, size_t(n)));
            // read() gives 0 at the end of the input and -1 on an error, so only a copy that
            // reached the end is reported as a success.
            return n == 0 ? STATUS_OK : STATUS_UNKNOWN_ERROR;
        }
        writeAll(err, "unknown command '" + command + "'\n");
        return STATUS_INVALID_OPERATION;
    }

    // Keeps `callback` under `id` and links a death recipient to it; how many
    // callbacks are held, or the failed link's status.
    binder_status_t hold(const std::shared_ptr<IInvokeCmdCB>& callback, int32_t id, int32_t* held) {
        // The link comes first, so a callback whose link fails is never stored and `held` stays
        // untouched. It is made outside mutex_, which onCallbackDied needs. The cookie is a plain
        // pointer to this service, which therefore has to outlive every link.
        binder_status_t linked =
                AIBinder_linkToDeath(callback->asBinder().get(), deathRecipient_, this);
        if (linked != STATUS_OK) return linked;
        std::lock_guard<std::mutex> lock(mutex_);
        held_[id] = callback;
        *held = int32_t(held_.size());
        return STATUS_OK;
    }

  private:
    // Counts the death and wakes kAwaitDeaths, but leaves held_ alone: the dead callback stays
    // under its id until kDrop or pruneDead takes it out. That lets a test call a callback it
    // knows to be dead.
    static void onCallbackDied(void* cookie) {
        auto* self = static_cast<TestService*>(cookie);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->deaths_;
        self->changed_.notify_all();
    }

    // The callback is called first, to tell the client that its call has arrived and now occupies
    // a binder thread. Only then does the wait begin. As the predicate looks at unblocked_, a
    // kUnblock that comes between the two is not lost. The answer is param2 even if the wait timed
    // out.
    ndk::ScopedStatus block(const std::shared_ptr<IInvokeCmdCB>& callback, int32_t param2,
                            int32_t* ret) {
        ndk::ScopedStatus arrived = callback->onValues(param2, {}, {});
        if (!AStatus_isOk(arrived.get())) return arrived;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kLongestWait, [this] { return unblocked_; });
        *ret = param2;
        return ok();
    }

    // Keeps only a weak reference and links no death recipient, so the service does nothing here
    // to keep the callback alive.
    void holdWeakly(const std::shared_ptr<IInvokeCmdCB>& callback, int32_t id) {
        AIBinder_Weak* weak = AIBinder_Weak_new(callback->asBinder().get());
        AIBinder_Weak* replaced;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A new id gets a null entry from operator[], so `replaced` is null the first time and
            // the earlier weak reference after that. The exchange makes the swap one step under
            // the lock, and the old reference is deleted outside it.
            replaced = std::exchange(weaklyHeld_[id], weak);
        }
        AIBinder_Weak_delete(replaced);
    }

    // The tests promote an id only after holdWeakly for it has returned, never beside it.
    int32_t promoteWeak(int32_t id) {
        AIBinder_Weak* weak = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = weaklyHeld_.find(id); it != weaklyHeld_.end()) weak = it->second;
        }
        // A promotion yields a strong reference, which `binder` owns until the function returns,
        // so the object stays alive through the onValues call. The answer is -1 when no callback
        // could be had, and the code of the call otherwise.
        ndk::SpAIBinder binder(AIBinder_Weak_promote(weak));
        std::shared_ptr<IInvokeCmdCB> callback = IInvokeCmdCB::fromBinder(binder);
        return callback ? codeOf(callback->onValues(id, {}, {})) : -1;
    }

    // Returns a copy of the shared pointer, so that the callback stays valid for the caller even
    // if another thread drops the id right after the lock is released.
    std::shared_ptr<IInvokeCmdCB> heldCallback(int32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = held_.find(id);
        return it == held_.end() ? nullptr : it->second;
    }

    // Finds dead callbacks by calling each of them, not by the death notices, and returns how many
    // it removed. With three held and one whose process is gone, it returns 1. A callback that
    // fails in any other way counts as alive and stays.
    int32_t pruneDead() {
        std::map<int32_t, std::shared_ptr<IInvokeCmdCB>> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The calls below go through this copy, as mutex_ must not be held during a call to
            // another process. The copy also keeps its references until the function returns, so
            // erasing an entry does not release the last one under the lock.
            all = held_;
        }
        int32_t dead = 0;
        for (auto& [id, callback] : all) {
            if (codeOf(callback->onValues(id, {}, {})) != STATUS_DEAD_OBJECT) continue;
            ++dead;
            std::lock_guard<std::mutex> lock(mutex_);
            held_.erase(id);
        }
        return dead;
    }

    // The value comes from the client by an unchecked cast, so one that matches no case falls out
    // of the switch and gives -1. The lock is taken only for the counters kept in this class.
    int32_t count(Counter counter) {
        switch (counter) {
            case kLiveLocalBinders:
                return int32_t(ABinderHost_debugLiveLocalBinders());
            case kLiveProxies:
                return int32_t(ABinderHost_debugLiveProxies());
            case kRootStrongCount:
                return AIBinder_debugGetRefCount(root_);
            case kServedCalls: {
                std::lock_guard<std::mutex> lock(mutex_);
                return served_;
            }
            case kHeldCallbacks: {
                std::lock_guard<std::mutex> lock(mutex_);
                return int32_t(held_.size());
            }
        }
        return -1;
    }

    static int32_t identity(Identity which) {
        switch (which) {
            case kCallingPid:
                return AIBinder_getCallingPid();
            case kCallingUid:
                return int32_t(AIBinder_getCallingUid());
            case kPidOutsideCall:
            case kHandlingOutsideCall: {
                int32_t seen = -1;
                // The calling identity belongs to the thread that handles a transaction, so a
                // fresh thread shows what the runtime reports outside any call. The join makes it
                // sound to capture locals by reference and to read `seen` afterwards.
                std::thread([&] {
                    seen = which == kPidOutsideCall           ? AIBinder_getCallingPid()
                           : AIBinder_isHandlingTransaction() ? 1
                                                              : 0;
                }).join();
                return seen;
            }
        }
        return -1;
    }

    // Hands a held callback on to another service, found by name, as the callback argument of a
    // kSentBack call. AServiceManager_checkService does not wait for the name to appear. An
    // unknown name or an id that is not held gives -1, otherwise the answer is the code of that
    // call.
    int32_t sendBack(const std::string& name, int32_t id) {
        std::shared_ptr<IInvokeCmdCB> callback = heldCallback(id);
        ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        std::shared_ptr<ITransport> owner = ITransport::fromBinder(binder);
        if (callback == nullptr || owner == nullptr) return -1;
        int32_t ignored = 0;
        return codeOf(owner->invokeCmd({}, kSentBack, id, {}, callback, &ignored));
    }

    const std::optional<uid_t> refusedUid_;
    AIBinder_DeathRecipient* deathRecipient_;  // lives as long as the process
    // Borrowed and read without the lock, so it must be set before the service is published and
    // its binder must stay alive while calls come in.
    AIBinder* root_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;                        // deaths_ or unblocked_ changed
    std::map<int32_t, std::shared_ptr<IInvokeCmdCB>> held_;  // guarded by mutex_
    // These are owning raw pointers: an entry is deleted only when holdWeakly replaces it under
    // the same id.
    std::map<int32_t, AIBinder_Weak*> weaklyHeld_;           // guarded by mutex_; kept
    int32_t served_ = 0;                                     // guarded by mutex_
    int32_t deaths_ = 0;                                     // guarded by mutex_
    bool unblocked_ = false;                                 // guarded by mutex_
};

// Below the tests' own deadline, so that a test hears the answer of a wait that failed.
constexpr auto kWeakTestWait = std::chrono::seconds(20);

// Waits (bounded) until `read()` gives n, and returns what it gives last; a negative
// value (nothing to count) ends the wait at once. The runtime's counts change without
// telling anyone, so they are looked at every millisecond.
template <typename Read>
int32_t awaitCount(int32_t n, Read&& read) {
    const auto deadline = std::chrono::steady_clock::now() + kWeakTestWait;
    for (;;) {
        const int32_t count = read();
        // The count is read before the clock is looked at, so there is at least one reading.
        // Waiting for 2 with readings 4, 3, 2 returns 2 on the third; if the count stays at 3, the
        // answer is 3 once the time is up.
        if (count == n || count < 0 || std::chrono::steady_clock::now() >= deadline) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The objects kept under ids for the weak-reference tests (kKeepObject and after). The
// state of every object made lives as long as the process, so that a call that reached
// an object after its destroy callback is answered as such instead of touching freed
// memory. Safe to call from any thread.
class KeptObjects {
  public:
    // A new object kept under `id` (replacing any kept before); a new strong reference.
    ndk::SpAIBinder keep(int32_t id) {
        // The binder gets a plain pointer to the state, and states_ takes ownership below. Nothing
        // removes entries from states_, so the pointer outlasts the binder.
        auto state = std::make_unique<State>(State{this, id});
        ndk::SpAIBinder object(AIBinder_new(keptClass(), state.get()));
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(std::move(state));
        // The one replaced is released after the lock, as its destroy callback takes it.
        std::swap(held_[id], object);
        // The copy is the caller's strong reference, made while the lock still guards the map.
        // `object` was declared before the lock and so is destroyed after it, letting onDestroy of
        // the replaced object take mutex_.
        return held_[id];
    }

    // Gives up the service's own reference and says whether there was one. The object lives on if
    // anyone else still holds it, so true does not mean destroyed; awaitDestroys tells that.
    bool drop(int32_t id) {
        ndk::SpAIBinder dropped;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = held_.find(id);
        if (it == held_.end()) return false;
        dropped = std::move(it->second);
        held_.erase(it);
        return true;
    }

    int32_t awaitStrongCount(int32_t id, int32_t n) {
        // The lock is taken anew for each reading and is free during the sleeps between them, so
        // keep(), drop() and onDestroy can go on. The count includes the reference in held_, so n
        // has to allow for it. An id that is not kept gives -1, which ends the wait.
        return awaitCount(n, [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = held_.find(id);
            return it == held_.end() ? -1 : AIBinder_debugGetRefCount(it->second.get());
        });
    }

    // Destroys add up over all the objects ever kept under the id, so a test that uses an id again
    // has to ask for a higher n. An id not seen before starts at 0, and the answer may be below n
    // when the wait times out.
    int32_t awaitDestroys(int32_t id, int32_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        destroyed_.wait_for(lock, kWeakTestWait, [&] { return destroys_[id] >= n; });
        return destroys_[id];
    }

  private:
    struct State {
        KeptObjects* owner;
        int32_t id;
        bool destroyed = false;  // guarded by owner->mutex_
    };

    // A binder's class is told by its pointer, so it is defined once and shared. The create
    // function returns the argument of AIBinder_new as it is, which makes the State the binder's
    // user data.
    static const AIBinder_Class* keptClass() {
        static AIBinder_Class* clazz = AIBinder_Class_define(
                kKeptDescriptor, [](void* state) { return state; }, &KeptObjects::onDestroy,
                &KeptObjects::onTransact);
        return clazz;
    }

    // Runs on whichever thread releases the last strong reference. That thread must not hold
    // mutex_, or it would deadlock here. The state is only marked, not freed, as onTransact may
    // still read it.
    static void onDestroy(void* userData) {
        auto* state = static_cast<State*>(userData);
        KeptObjects* self = state->owner;
        std::lock_guard<std::mutex> lock(self->mutex_);
        state->destroyed = true;
        ++self->destroys_[state->id];
        self->destroyed_.notify_all();
    }

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel*,
                                      AParcel* out) {
        if (code != kKeptId) return STATUS_UNKNOWN_TRANSACTION;
        auto* state = static_cast<State*>(AIBinder_getUserData(binder));
        bool destroyed;
        {
            std::lock_guard<std::mutex> lock(state->owner->mutex_);
            destroyed = state->destroyed;
        }
        // kCalledWhenDestroyed in place of the id tells the client that its call reached an object
        // whose destroy callback had already run.
        return AParcel_writeInt32(out, destroyed ? kCalledWhenDestroyed : state->id);
    }

    std::mutex mutex_;
    std::condition_variable destroyed_;              // destroys_ changed
    std::vector<std::unique_ptr<State>> states_;     // guarded by mutex_
    std::map<int32_t, ndk::SpAIBinder> held_;        // guarded by mutex_
    std::map<int32_t, int32_t> destroys_;            // guarded by mutex_, by id
};

// Made on first use and never deleted, so no destructor runs at exit while a binder thread may
// still be in one of its methods.
KeptObjects& keptObjects() {
    static KeptObjects* objects = new KeptObjects;  // binder threads use it until exit
    return *objects;
}

// Drops the object and waits for its destroy callback, so 0 means that none came in time. Someone
// else's strong reference causes that, and so does an id that never had an object: either takes
// the full wait.
int32_t dropKept(int32_t id) {
    (void)keptObjects().drop(id);
    return keptObjects().awaitDestroys(id, 1);
}

// The echo object's class: its binders carry the service (unowned) and answer
// EchoCode.
binder_status_t echoTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel* out);
// Takes no binder, as the kept objects are reached through keptObjects() and not through the echo
// object's user data.
binder_status_t keptTransact(transaction_code_t code, const AParcel* in, AParcel* out);

// The service is carried as a plain pointer, and the destroy callback is empty because the binder
// does not own it. The service has to outlive every binder of this class, including those that
// kNewObject makes.
const AIBinder_Class* echoClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
            kEchoDescriptor, [](void* service) { return service; }, [](void*) {}, echoTransact);
    return clazz;
}

binder_status_t echoTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel* out) {
    auto* service = static_cast<TestService*>(AIBinder_getUserData(binder));
    switch (code) {
        case kEchoBinder: {
            ndk::SpAIBinder echoed;
            binder_status_t status = AParcel_readStrongBinder(in, echoed.outPtr());
            return status == STATUS_OK ? AParcel_writeStrongBinder(out, echoed.get()) : status;
        }
        case kNewObject: {
            // The new object is of the echo class too and shares the same service. The local
            // reference ends with this block, so only the reply and whoever receives it keep the
            // object alive.
            ndk::SpAIBinder object(AIBinder_new(echoClass(), service));
            return AParcel_writeStrongBinder(out, object.get());
        }
        case kHoldBinder: {
            int32_t id = 0;
            int32_t held = 0;
            ndk::SpAIBinder callback;
            // The reads follow the order in which the client writes: first the id, then the
            // binder. A failed read and a binder that is no IInvokeCmdCB both end in
            // STATUS_BAD_VALUE, before hold() would use the pointer.
            binder_status_t status = AParcel_readInt32(in, &id);
            if (status == STATUS_OK) status = AParcel_readStrongBinder(in, callback.outPtr());
            std::shared_ptr<IInvokeCmdCB> typed = IInvokeCmdCB::fromBinder(callback);
            if (status != STATUS_OK || typed == nullptr) return STATUS_BAD_VALUE;
            status = service->hold(typed, id, &held);
            return status == STATUS_OK ? AParcel_writeInt32(out, held) : status;
        }
        case kKeepObject:
        case kDropObject:
        case kAwaitStrongCount:
        case kAwaitDestroys:
            return keptTransact(code, in, out);
        case kAwaitWeakHolds: {
            int32_t n = 0;
            if (AParcel_readInt32(in, &n) != STATUS_OK) return STATUS_BAD_VALUE;
            return AParcel_writeInt32(
                    out, awaitCount(n, [] { return int32_t(ABinderHost_debugPeerWeakHolds()); }));
        }
        case kEchoBytes: {
            std::vector<uint8_t> bytes;
            // The parcel calls this with the array's length to get the memory it fills. A negative
            // length stands for a null array, and returning false makes the read fail instead of
            // echoing it as an empty one.
            binder_status_t status = AParcel_readByteArray(in, &bytes, [](void* array, int32_t length, int8_t** out) {
                auto* v = static_cast<std::vector<uint8_t>*>(array);
                if (length < 0) return false;
                v->resize(size_t(length));
                *out = reinterpret_cast<int8_t*>(v->data());
                return true;
            });
            if (status != STATUS_OK) return status;
            // The reply is the array followed by its length as a separate integer: three bytes
            // come back as those bytes and then 3.
            status = AParcel_writeByteArray(out, reinterpret_cast<const int8_t*>(bytes.data()), int32_t(bytes.size()));
            return status == STATUS_OK ? AParcel_writeInt32(out, int32_t(bytes.size())) : status;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t keptTransact(transaction_code_t code, const AParcel* in, AParcel* out) {
    int32_t id = 0;
    int32_t n = 0;
    binder_status_t status = AParcel_readInt32(in, &id);
    // Only the two waiting codes carry a second integer, the count to wait for, so reading it for
    // the others would fail on a well-formed request.
    if (status == STATUS_OK && (code == kAwaitStrongCount || code == kAwaitDestroys)) {
        status = AParcel_readInt32(in, &n);
    }
    if (status != STATUS_OK) return STATUS_BAD_VALUE;
    switch (code) {
        case kKeepObject:
            // The temporary reference from keep() lives to the end of this statement, so the
            // object cannot go away while it is written, even if another thread drops the id.
            return AParcel_writeStrongBinder(out, keptObjects().keep(id).get());
        case kDropObject:
            return AParcel_writeInt32(out, keptObjects().drop(id) ? 1 : 0);
        case kAwaitStrongCount:
            return AParcel_writeInt32(out, keptObjects().awaitStrongCount(id, n));
        case kAwaitDestroys:
            return AParcel_writeInt32(out, keptObjects().awaitDestroys(id, n));
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// The first matching argument wins: "1000" after the flag gives uid 1000. Without the flag the
// empty result makes invokeCmd skip its uid check.
std::optional<uid_t> refusedUidFrom(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], kRefuseUidFlag, strlen(kRefuseUidFlag)) == 0) {
            return uid_t(strtoul(argv[i] + strlen(kRefuseUidFlag), nullptr, 10));
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    dieWithTestProcess();
    auto service = ndk::SharedRefBase::create<TestService>(refusedUidFrom(argc, argv));
    ndk::SpAIBinder root = service->asBinder();
    // This has to come before the names are published, since root_ is read without a lock from
    // then on. `root` keeps the binder alive for as long as main runs.
    service->setRoot(root.get());
    ndk::SpAIBinder echo(AIBinder_new(echoClass(), service.get()));
    // The echo object first: a test that has seen the service's name finds both.
    if (AServiceManager_addService(echo.get(), kEchoName) != EX_NONE ||
        AServiceManager_addService(root.get(), kServiceName) != EX_NONE) {
        fprintf(stderr, "test service: cannot publish in %s\n", ABinderHost_getServiceDir());
        return 2;
    }
    // The main thread serves calls from here on, which also keeps `service`, `root` and `echo` in
    // scope for the plain pointers that refer to them.
    ABinderProcess_joinThreadPool();
    return 0;
}
