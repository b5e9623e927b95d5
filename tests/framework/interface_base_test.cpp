// The interface bases: class definition, the class callbacks, the binder of a local
// object and the proxy's forwarding.
#include <binder/binder_interface_utils.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform_call_log.h"
#include "test_binders.h"

using ndk::ICInterface;
using ndk::SharedRefBase;
using ndk::SpAIBinder;
using Calls = std::vector<PlatformCall>;

namespace {

// Handler for classes whose tests go through dump, shell commands and object lifetime, so a stray
// transaction comes back as an error and reaches no object.
binder_status_t noTransactions(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// A probe that answers dump and shell commands with its own statuses and remembers
// what it was given.
class AnsweringProbe : public Probe {
  public:
    // The two answers differ from each other and from STATUS_OK and STATUS_DEAD_OBJECT, so a
    // returned status alone tells which method, if either, produced it.
    static constexpr binder_status_t kDumpAnswer = 1234;
    static constexpr binder_status_t kShellAnswer = 4321;

    struct Call {
        int calls = 0;
        // Slots a call does not supply stay -1; dump fills just the first.
        int fds[3] = {-1, -1, -1};
        // The caller's pointer itself, not a copy of the strings: tests compare addresses, and it
        // is valid only while the caller's array lives.
        const char** args = nullptr;
        uint32_t count = 0;
    };
    Call dumped, commanded;

    binder_status_t dump(int fd, const char** args, uint32_t count) override {
        // The old count is read before the whole struct is replaced, so the count adds up while
        // the other fields describe the last call. A first dump to fd 5 with one argument leaves
        // calls 1, fds {5, -1, -1} and count 1.
        dumped = {dumped.calls + 1, {fd, -1, -1}, args, count};
        return kDumpAnswer;
    }
    binder_status_t handleShellCommand(int in, int out, int err, const char** args,
                                       uint32_t count) override {
        commanded = {commanded.calls + 1, {in, out, err}, args, count};
        return kShellAnswer;
    }
};

TEST(DefineBinderClassTest, RegistersTheCallbacksOnlyOnAClassThePlatformAccepts) {
    // Static like the class that is given it, which outlives this test.
    static const char* names[] = {"first"};
    // The cast gives both elements one type; a bare nullptr beside a string literal would leave
    // the list's type undeducible.
    for (const char* descriptor : {"pelk.test.Defined", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(descriptor ? "accepted" : "refused");
        PlatformCallLog log;
        AIBinder_Class* clazz = ICInterface::defineBinderClass(descriptor, noTransactions, names, 1);
        if (descriptor == nullptr) {
            EXPECT_EQ(clazz, nullptr);
            // The define call is the whole log: after a null class no setter may run. Its handle
            // is the descriptor, here null.
            EXPECT_EQ(log.calls(), (Calls{{"AIBinder_Class_define", nullptr}}));
            continue;
        }
        ASSERT_NE(clazz, nullptr);
        // Classes live as long as the process; keep this one reachable.
        static AIBinder_Class* const defined = clazz;
        (void)defined;
        // Define is logged with its descriptor because no class exists yet; the setters are logged
        // with the class it returned.
        EXPECT_EQ(log.calls(), (Calls{{"AIBinder_Class_define", descriptor},
                                      {"AIBinder_Class_setOnDump", clazz},
                                      {"AIBinder_Class_setHandleShellCommand", clazz},
                                      {"AIBinder_Class_setTransactionCodeToFunctionNameMap", clazz}}));
        // The names are indexed from FIRST_CALL_TRANSACTION, so names[0] belongs to that code.
        EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION), "first");
    }
}

// A binder whose user data is an ICInterfaceData without an interface, as when the
// object had no owner left when its binder was made.
AIBinder* newBinderWithoutInterface() {
    // Defined once, on the first call. The create callback ignores its argument and returns fresh
    // data whose interface was never set; the platform keeps that as the new binder's user data.
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            "pelk.test.Orphan", [](void*) -> void* { return new ICInterface::ICInterfaceData{}; },
            ICInterface::ICInterfaceData::onDestroy, noTransactions);
    return AIBinder_new(clazz, nullptr);
}

// Walks the ways a binder can lack an object (no binder, no user data, user data with an empty
// interface), then one live object as the control that shows the same calls do get through.
TEST(ClassCallbacksTest, AnswerDeadObjectWithoutAnAttachedInterface) {
    std::shared_ptr<AnsweringProbe> probe = SharedRefBase::create<AnsweringProbe>();
    struct Case {
        const char* binder;
        SpAIBinder held;
        bool attached;
    };
    Case cases[] = {
            {"null", SpAIBinder(), false},
            {"without user data", SpAIBinder(newPlainBinder()), false},
            {"with user data but no interface", SpAIBinder(newBinderWithoutInterface()), false},
            {"of a live object", probe->asBinder(), true},
    };
    const char* args[] = {"--verbose"};
    for (Case& c : cases) {
        SCOPED_TRACE(c.binder);
        std::shared_ptr<ICInterface> attached = ICInterface::getAttachedInterface(c.held.get());
        EXPECT_EQ(attached.get(), c.attached ? probe.get() : nullptr);

        // Started after getAttachedInterface, so that the log holds only what the two callbacks
        // do.
        PlatformCallLog log;
        EXPECT_EQ(ICInterface::ICInterfaceData::onDump(c.held.get(), 5, args, 1),
                  c.attached ? AnsweringProbe::kDumpAnswer : STATUS_DEAD_OBJECT);
        EXPECT_EQ(ICInterface::ICInterfaceData::handleShellCommand(c.held.get(), 6, 7, 8, args, 1),
                  c.attached ? AnsweringProbe::kShellAnswer : STATUS_DEAD_OBJECT);
        // A null binder must be answered before the platform is asked anything, not even for its
        // user data.
        if (c.held.get() == nullptr) {
            EXPECT_EQ(log.calls(), Calls{});
        }
    }
    // One call each over four rows: the three rows without an object never reached the probe, and
    // the values are those of the live row.
    EXPECT_EQ(probe->dumped.calls, 1);
    EXPECT_EQ(probe->dumped.fds[0], 5);
    EXPECT_EQ(probe->dumped.args, args);
    EXPECT_EQ(probe->dumped.count, 1u);
    EXPECT_EQ(probe->commanded.calls, 1);
    EXPECT_EQ(std::vector<int>(probe->commanded.fds, probe->commanded.fds + 3),
              (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(probe->commanded.args, args);
    EXPECT_EQ(probe->commanded.count, 1u);
}

// Enters through the platform's own operations, so it also covers the callbacks being registered
// on the probe's class, which direct calls to ICInterfaceData bypass.
TEST(ClassCallbacksTest, DumpOfALocalBinderReachesItsObject) {
    std::shared_ptr<AnsweringProbe> probe = SharedRefBase::create<AnsweringProbe>();
    SpAIBinder binder = probe->asBinder();
    EXPECT_EQ(AIBinder_dump(binder.get(), 3, nullptr, 0), AnsweringProbe::kDumpAnswer);
    EXPECT_EQ(ABinderHost_shellCommand(binder.get(), 0, 1, 2, nullptr, 0),
              AnsweringProbe::kShellAnswer);
}

TEST(LocalObjectTest, IsLocalAndAnswersDumpAndShellCommandsWithSuccessByDefault) {
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>();
    EXPECT_FALSE(probe->isRemote());
    EXPECT_EQ(probe->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(probe->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
}

TEST(LocalObjectTest, AsBinderGivesTheLiveBinderWithoutMakingAnother) {
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>();
    SpAIBinder first = probe->asBinder();
    SpAIBinder second = probe->asBinder();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(probe->createBinderCalls, 1);
    // One reference each for `first` and `second`. The object adds none, since it remembers its
    // binder only weakly; a strong one would keep both alive for good.
    EXPECT_EQ(AIBinder_debugGetRefCount(first.get()), 2);
    EXPECT_EQ(AIBinder_getClass(first.get()), probeClass());
}

TEST(LocalObjectTest, AsBinderMakesANewBinderOnceTheOldOneIsGoneAndDeletesItsWeakReference) {
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>();
    // Differences from these starting values are checked, so whatever is already alive does not
    // matter.
    const int64_t binders = ABinderHost_debugLiveLocalBinders();
    const int64_t weakRefs = ABinderHost_debugLiveWeakRefs();
    // The returned owner is a temporary that dies at the end of this statement and takes the
    // binder with it. The probe is left holding a weak reference to a dead binder, hence one more
    // weak reference but no more binders below.
    probe->asBinder();
    EXPECT_EQ(ABinderHost_debugLiveLocalBinders(), binders);
    EXPECT_EQ(ABinderHost_debugLiveWeakRefs(), weakRefs + 1);

    PlatformCallLog log;
    SpAIBinder binder = probe->asBinder();
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(probe->createBinderCalls, 2);
    Calls weak = log.callsTo("AIBinder_Weak_");
    ASSERT_EQ(weak.size(), 3u);
    const void* oldWeak = weak[0].handle;
    // The dead weak reference is tried first, and its failure leads to a new binder. The reference
    // to that one is made before the old is deleted, and the order is part of the check.
    EXPECT_EQ(weak, (Calls{{"AIBinder_Weak_promote", oldWeak},
                           {"AIBinder_Weak_new", binder.get()},
                           {"AIBinder_Weak_delete", oldWeak}}));
    EXPECT_EQ(ABinderHost_debugLiveWeakRefs(), weakRefs + 1);
}

TEST(LocalObjectTest, AsBinderWithoutABinderFromCreateBinderTriesAgainNextTime) {
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>();
    probe->createsNoBinder = true;
    EXPECT_EQ(probe->asBinder().get(), nullptr);
    EXPECT_EQ(probe->asBinder().get(), nullptr);
    // Two calls, two attempts: a null result is not remembered as the object's binder.
    EXPECT_EQ(probe->createBinderCalls, 2);
    probe->createsNoBinder = false;
    EXPECT_NE(probe->asBinder().get(), nullptr);
}

TEST(LocalObjectTest, LivesAsLongAsItsBinder) {
    std::atomic<int> destructions{0};
    const int64_t binders = ABinderHost_debugLiveLocalBinders();
    std::shared_ptr<Probe> probe = SharedRefBase::create<Probe>(&destructions);
    SpAIBinder binder = probe->asBinder();
    // Kept only to compare identity once the test owns the object no longer.
    Probe* object = probe.get();
    // From here the binder's user data is the object's only owner.
    probe.reset();
    EXPECT_EQ(destructions, 0);
    // The owner returned here is a temporary, gone with the statement; kept in a variable, it
    // would hold the object past the reset below.
    EXPECT_EQ(ICInterface::getAttachedInterface(binder.get()).get(), object);

    binder.reset();
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(ABinderHost_debugLiveLocalBinders(), binders);
}

TEST(ProxyTest, ForwardsToItsBinderAndHoldsItForItsLife) {
    std::shared_ptr<AnsweringProbe> probe = SharedRefBase::create<AnsweringProbe>();
    SpAIBinder binder = probe->asBinder();
    std::shared_ptr<BpProbe> proxy = SharedRefBase::create<BpProbe>(binder);
    // One reference for `binder` and one for the proxy's own copy, which the last check sees given
    // back.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);

    EXPECT_EQ(proxy->asBinder().get(), binder.get());
    // Being remote is a property of the binder, not of the proxy class: this binder lives in the
    // same process.
    EXPECT_FALSE(proxy->isRemote());
    {
        PlatformCallLog log;
        EXPECT_EQ(proxy->dump(9, nullptr, 0), AnsweringProbe::kDumpAnswer);
        EXPECT_EQ(log.callsTo("AIBinder_dump"), (Calls{{"AIBinder_dump", binder.get()}}));
    }
    EXPECT_EQ(probe->dumped.fds[0], 9);
    // Unlike dump, a proxy's shell command is not forwarded: it returns success itself, so
    // kShellAnswer does not appear and the probe counts no call.
    EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
    EXPECT_EQ(probe->commanded.calls, 0);

    proxy.reset();
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
}

// The proxy does not check for null itself; STATUS_UNEXPECTED_NULL is what AIBinder_dump answers
// for a null binder.
TEST(ProxyTest, DumpWithoutABinderReturnsThePlatformsAnswer) {
    std::shared_ptr<BpProbe> proxy = SharedRefBase::create<BpProbe>(SpAIBinder());
    EXPECT_EQ(proxy->dump(1, nullptr, 0), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(proxy->asBinder().get(), nullptr);
}

}  // namespace
