// One session's handle table, driven directly: sequences of sends, receipts, releases
// and batches, checked against what the peer must be told and which objects must live.
// Guards against a handle resent while its release is on its way being counted twice or
// lost, against a peer releasing more references than it received, and against a weak
// hold that keeps an object alive or lets a promotion revive one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "counters.h"
#include "handle_table.h"

namespace binder_host {
namespace {

using Releases = std::vector<std::pair<uint64_t, uint64_t>>;

// An object of ours that the table exports.
struct Local final : AIBinder {
    Local() : AIBinder(nullptr) {}
    bool isRemote() const override { return false; }
    bool isAlive() const override { return true; }
    const char* descriptor() const override { return "local"; }
    int32_t stability() const override { return 0; }
    bool associateClass(const AIBinder_Class*) override { return false; }
    binder_status_t transact(transaction_code_t, std::unique_ptr<AParcel>, AParcel**, binder_flags_t) override {
        return STATUS_OK;
    }
    binder_status_t ping() override { return STATUS_OK; }
    binder_status_t dump(int, const char**, uint32_t) override { return STATUS_OK; }
    binder_status_t shellCommand(int, int, int, const char**, uint32_t) override { return STATUS_OK; }

private:
    void onLastStrongRef() override {}
};

struct World;

// A proxy that reports to the table as a session's proxy does. `onGoing` runs inside
// its last release, before the table hears of it: a receipt arriving at that moment.
struct FakeProxy final : AIBinder {
    FakeProxy(World& world, uint64_t handle) : AIBinder(nullptr, true), world_(world), handle_(handle) {}
    bool isRemote() const override { return true; }
    bool isAlive() const override { return true; }
    const char* descriptor() const override { return "remote"; }
    int32_t stability() const override { return 0; }
    bool associateClass(const AIBinder_Class*) override { return false; }
    binder_status_t transact(transaction_code_t, std::unique_ptr<AParcel>, AParcel**, binder_flags_t) override {
        return STATUS_OK;
    }
    binder_status_t ping() override { return STATUS_OK; }
    binder_status_t dump(int, const char**, uint32_t) override { return STATUS_OK; }
    binder_status_t shellCommand(int, int, int, const char**, uint32_t) override { return STATUS_OK; }

private:
    void onLastStrongRef() override;
    void onOneStrongRefLeft() override;
    World& world_;
    const uint64_t handle_;
};

// The table with what a session would keep beside it: our objects, the proxies the
// user holds, and everything the table asked to be sent.
struct World {
    HandleTable table;
    std::vector<StrongRef> locals;  // ours, each with the world's own reference
    std::map<std::string, StrongRef> held;  // the user's proxy references, by slot
    std::vector<const AIBinder*> proxiesMade;
    int proxiesGone = 0;
    bool open = true;
    bool batchWanted = false;
    std::function<void()> onGoing;
    Releases sent;  // every release the peer was told of, in order

    World() {
        for (int i = 0; i < 2; ++i) locals.push_back(StrongRef::adopt(new Local));
    }
    ~World() {
        held.clear();
        std::vector<StrongRef> live = table.close();
    }
    // References to locals[i] that the world does not hold itself.
    int32_t heldElsewhere(size_t i) const { return locals[i]->strongCount() - 1; }
    StrongRef receive(uint64_t handle) {
        return table.receive(handle, [&] {
            auto* proxy = new FakeProxy(*this, handle);
            proxiesMade.push_back(proxy);
            return proxy;
        });
    }
    void batch() {
        table.dropUnusedProxies();
        Releases taken = table.takeReleases();
        std::sort(taken.begin(), taken.end());
        sent.insert(sent.end(), taken.begin(), taken.end());
        batchWanted = false;
    }
};

void FakeProxy::onLastStrongRef() {
    if (auto ongoing = std::exchange(world_.onGoing, nullptr)) ongoing();
    ++world_.proxiesGone;
    if (world_.table.proxyGone(handle_, this, world_.open)) world_.batchWanted = true;
}

void FakeProxy::onOneStrongRefLeft() {
    if (world_.table.proxyMayBeUnused(handle_, this)) world_.batchWanted = true;
}

// One step of a sequence, and what it must give.
struct Step {
    enum Op {
        kSend,          // send locals[a]; expect handle `want`
        kPeerReleased,  // the peer releases `b` of handle `a`; expect `want` (1: accepted)
        kReceive,       // receive handle `a` into slot `slot`; `want`: the proxy's number
        kDrop,          // the user lets go of slot `slot`
        kBatch,         // a release batch; `releases` must be what it sends
        kDropUnused,    // only the first half of a batch
        kReleasesTaken, // only the second half of a batch
        kResendWhileGoing,  // handle `a` arrives into `slot` during the next last release
        kClose,         // the session ends; `want` live proxies come back
        kExpectHeld,        // the table holds `want` references to locals[a]
        kExpectLiveProxies, // the debug count moved by `want` since the start
        kExpectGone,        // `want` proxies have gone
    } op;
    uint64_t a = 0;
    uint64_t b = 0;
    int64_t want = 0;
    std::string slot;
    Releases releases;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

void run(const Sequence& sequence) {
    SCOPED_TRACE(sequence.name);
    const int64_t proxiesBefore = counters().proxies.load();
    World world;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& s = sequence.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (s.op) {
            case Step::kSend:
                EXPECT_EQ(uint64_t(s.want), world.table.send(world.locals[s.a].get()));
                break;
            case Step::kPeerReleased:
                EXPECT_EQ(s.want != 0, world.table.peerReleased(s.a, s.b));
                break;
            case Step::kReceive: {
                StrongRef proxy = world.receive(s.a);
                if (s.want == 0) {
                    EXPECT_FALSE(proxy);
                    break;
                }
                ASSERT_TRUE(proxy);
                ASSERT_LE(size_t(s.want), world.proxiesMade.size());
                EXPECT_EQ(world.proxiesMade[size_t(s.want) - 1], proxy.get()) << "which proxy the handle gives";
                world.held[s.slot] = std::move(proxy);
                break;
            }
            case Step::kDrop:
                world.held.erase(s.slot);
                break;
            case Step::kBatch: {
                size_t before = world.sent.size();
                world.batch();
                EXPECT_EQ(s.releases, Releases(world.sent.begin() + ptrdiff_t(before), world.sent.end()));
                break;
            }
            case Step::kDropUnused:
                world.table.dropUnusedProxies();
                break;
            case Step::kReleasesTaken: {
                Releases taken = world.table.takeReleases();
                std::sort(taken.begin(), taken.end());
                EXPECT_EQ(s.releases, taken);
                break;
            }
            case Step::kResendWhileGoing:
                world.onGoing = [&world, s] { world.held[s.slot] = world.receive(s.a); };
                break;
            case Step::kClose: {
                world.open = false;
                std::vector<StrongRef> live = world.table.close();
                EXPECT_EQ(size_t(s.want), live.size());
                break;
            }
            case Step::kExpectHeld:
                EXPECT_EQ(s.want, world.heldElsewhere(s.a));
                break;
            case Step::kExpectLiveProxies:
                EXPECT_EQ(s.want, counters().proxies.load() - proxiesBefore);
                break;
            case Step::kExpectGone:
                EXPECT_EQ(s.want, world.proxiesGone);
                break;
        }
    }
}

Step send(uint64_t local, int64_t handle) { return {Step::kSend, local, 0, handle, "", {}}; }
Step peerReleased(uint64_t handle, uint64_t count, bool accepted) {
    return {Step::kPeerReleased, handle, count, accepted, "", {}};
}
Step receive(uint64_t handle, const char* slot, int64_t proxy) { return {Step::kReceive, handle, 0, proxy, slot, {}}; }
Step drop(const char* slot) { return {Step::kDrop, 0, 0, 0, slot, {}}; }
Step batch(Releases releases) { return {Step::kBatch, 0, 0, 0, "", std::move(releases)}; }
Step dropUnused() { return {Step::kDropUnused, 0, 0, 0, "", {}}; }
Step releasesTaken(Releases releases) { return {Step::kReleasesTaken, 0, 0, 0, "", std::move(releases)}; }
Step resendWhileGoing(uint64_t handle, const char* slot) { return {Step::kResendWhileGoing, handle, 0, 0, slot, {}}; }
Step closeTable(int64_t live) { return {Step::kClose, 0, 0, live, "", {}}; }
Step tableHolds(uint64_t local, int64_t count) { return {Step::kExpectHeld, local, 0, count, "", {}}; }
Step liveProxies(int64_t count) { return {Step::kExpectLiveProxies, 0, 0, count, "", {}}; }
Step gone(int64_t count) { return {Step::kExpectGone, 0, 0, count, "", {}}; }

TEST(HandleTable, Sequences) {
    const Sequence sequences[] = {
            {"an export lives until the peer releases every reference it received",
             {send(0, 1), send(0, 1), send(1, 2), tableHolds(0, 1), peerReleased(1, 1, true), tableHolds(0, 1),
              peerReleased(1, 1, true), tableHolds(0, 0), tableHolds(1, 1), peerReleased(1, 1, false)}},
            {"a release of more than was received, or of nothing, is refused and changes nothing",
             {send(0, 1), send(0, 1), peerReleased(1, 3, false), peerReleased(1, 0, false),
              peerReleased(9, 1, false), tableHolds(0, 1), peerReleased(1, 2, true), tableHolds(0, 0)}},
            {"an object sent again after its release gets a new handle",
             {send(0, 1), peerReleased(1, 1, true), send(0, 2), tableHolds(0, 1)}},
            {"receipts of one handle share a proxy, released with their count at the next batch",
             {receive(7, "a", 1), receive(7, "b", 1), liveProxies(1), drop("a"), liveProxies(1),
              drop("b"), liveProxies(0), gone(0), batch({{7, 2}}), gone(1), batch({})}},
            {"a handle that comes back before the batch finds its proxy again",
             {receive(7, "a", 1), drop("a"), liveProxies(0), receive(7, "b", 1), liveProxies(1),
              batch({}), gone(0), drop("b"), batch({{7, 2}}), gone(1)}},
            {"a handle resent after its release went out gets a new proxy",
             {receive(7, "a", 1), drop("a"), batch({{7, 1}}), receive(7, "b", 2), receive(7, "c", 2),
              drop("b"), drop("c"), batch({{7, 2}}), gone(2), liveProxies(0)}},
            {"a handle resent while its release waits to go out gets a proxy counting its own",
             {receive(7, "a", 1), receive(7, "a", 1), drop("a"), dropUnused(), gone(1), receive(7, "b", 2),
              releasesTaken({{7, 2}}), drop("b"), batch({{7, 1}}), gone(2), liveProxies(0)}},
            {"a handle resent in the middle of its proxy's last release",
             {receive(7, "a", 1), drop("a"), resendWhileGoing(7, "b"), batch({{7, 1}}), gone(1),
              liveProxies(1), drop("b"), batch({{7, 1}}), gone(2), liveProxies(0)}},
            {"several handles go out in one batch",
             {receive(3, "a", 1), receive(4, "b", 2), receive(4, "c", 2), drop("a"), drop("b"), drop("c"),
              batch({{3, 1}, {4, 2}})}},
            {"the session's end lets go of exports and tells the peer nothing more",
             {send(0, 1), receive(7, "a", 1), receive(8, "b", 2), drop("b"), closeTable(2), tableHolds(0, 0),
              send(1, 0), tableHolds(1, 0), receive(9, "c", 0), drop("a"), batch({}), gone(2),
              liveProxies(0), peerReleased(1, 1, false)}},
    };
    for (const Sequence& sequence : sequences) run(sequence);
}

TEST(HandleTable, ReferencesHeldUntilAcknowledged) {
    World world;
    std::vector<StrongRef> held;
    held.push_back(StrongRef::retain(world.locals[0].get()));
    const uint64_t token = world.table.holdUntilAck(std::move(held));
    ASSERT_NE(0u, token);
    EXPECT_EQ(1, world.heldElsewhere(0));
    EXPECT_FALSE(world.table.acknowledged(token + 1)) << "an acknowledgement of nothing";
    EXPECT_TRUE(world.table.acknowledged(token));
    EXPECT_EQ(0, world.heldElsewhere(0));
    EXPECT_FALSE(world.table.acknowledged(token)) << "acknowledged twice";

    held.clear();
    held.push_back(StrongRef::retain(world.locals[1].get()));
    const uint64_t pending = world.table.holdUntilAck(std::move(held));
    EXPECT_TRUE(world.table.close().empty());
    EXPECT_EQ(0, world.heldElsewhere(1)) << "the end lets go of what waited for an acknowledgement";
    held.clear();
    held.push_back(StrongRef::retain(world.locals[1].get()));
    EXPECT_EQ(0u, world.table.holdUntilAck(std::move(held))) << "nothing is held once closed";
    EXPECT_EQ(0, world.heldElsewhere(1));
    EXPECT_TRUE(world.table.acknowledged(pending)) << "late acknowledgements are harmless once closed";
}

// The peer's weak hold keeps the entry and the binder's memory, never the object: a
// promotion succeeds exactly while the object has a strong reference somewhere.
TEST(HandleTable, PeerWeakHoldKeepsTheEntryNotTheObject) {
    using Promotion = HandleTable::Promotion;
    const int64_t holdsBefore = counters().peerWeakHolds.load();
    World world;
    ASSERT_EQ(1u, world.table.send(world.locals[0].get()));
    EXPECT_FALSE(world.table.peerWeakAcquired(9, 1)) << "a weak hold of a handle never sent";
    EXPECT_FALSE(world.table.peerWeakAcquired(1, 0));
    EXPECT_EQ(Promotion::kNotHeldWeakly, world.table.promoteForPeer(1)) << "held only strongly";
    EXPECT_TRUE(world.table.peerWeakAcquired(1, 1));
    EXPECT_EQ(holdsBefore + 1, counters().peerWeakHolds.load());

    EXPECT_TRUE(world.table.peerReleased(1, 1));
    EXPECT_EQ(0, world.heldElsewhere(0)) << "a weak hold keeps no strong reference";
    EXPECT_FALSE(world.table.find(1)) << "a handle held only weakly reaches nothing";
    EXPECT_EQ(Promotion::kPromoted, world.table.promoteForPeer(1));
    EXPECT_EQ(1, world.heldElsewhere(0));
    EXPECT_TRUE(world.table.find(1));
    EXPECT_EQ(1u, world.table.send(world.locals[0].get())) << "the same handle while held weakly";
    EXPECT_TRUE(world.table.peerReleased(1, 2));

    // The object's last strong reference goes here, the entry stays.
    AIBinder* memory = world.locals[0].get();
    world.locals[0].reset();
    EXPECT_EQ(0, memory->strongCount());
    EXPECT_EQ(Promotion::kGone, world.table.promoteForPeer(1));
    EXPECT_EQ(0, memory->strongCount()) << "a refused promotion revives nothing";
    EXPECT_FALSE(world.table.peerWeakReleased(1, 2)) << "more than it holds";
    EXPECT_TRUE(world.table.peerWeakReleased(1, 1));
    EXPECT_EQ(holdsBefore, counters().peerWeakHolds.load());
    EXPECT_FALSE(world.table.peerWeakReleased(1, 1)) << "the entry went with the last hold";
    EXPECT_EQ(Promotion::kGone, world.table.promoteForPeer(1)) << "crossed the hold's release";
    EXPECT_EQ(Promotion::kNotHeldWeakly, world.table.promoteForPeer(2)) << "never sent";
}

TEST(HandleTable, PeerWeakHoldsGoWithTheEnd) {
    const int64_t holdsBefore = counters().peerWeakHolds.load();
    World world;
    ASSERT_EQ(1u, world.table.send(world.locals[0].get()));
    ASSERT_EQ(2u, world.table.send(world.locals[1].get()));
    EXPECT_TRUE(world.table.peerWeakAcquired(1, 1));
    EXPECT_TRUE(world.table.peerWeakAcquired(2, 3));
    EXPECT_TRUE(world.table.peerReleased(2, 1));
    EXPECT_EQ(holdsBefore + 2, counters().peerWeakHolds.load());
    EXPECT_TRUE(world.table.close().empty());
    EXPECT_EQ(holdsBefore, counters().peerWeakHolds.load());
    EXPECT_EQ(0, world.heldElsewhere(0));
    EXPECT_EQ(HandleTable::Promotion::kNotHeldWeakly, world.table.promoteForPeer(2));
}

// This process's weak references to one of the peer's objects: the peer hears of the
// first and, a batch later, of the last; one made again before that batch takes the
// release back.
TEST(HandleTable, WeakReferencesHereAreToldFirstAndLast) {
    World world;
    EXPECT_TRUE(world.table.weakReferenceMade(7)) << "the first one is told at once";
    EXPECT_FALSE(world.table.weakReferenceMade(7));
    EXPECT_TRUE(world.table.weakReferenceMade(8));
    EXPECT_FALSE(world.table.weakReferenceGone(7));
    EXPECT_TRUE(world.table.weakReferenceGone(7)) << "the last one wants a batch";
    EXPECT_FALSE(world.table.weakReferenceGone(8)) << "one batch for both";
    Releases taken = world.table.takeWeakReleases();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ((Releases{{7, 1}, {8, 1}}), taken);
    EXPECT_TRUE(world.table.takeWeakReleases().empty());

    EXPECT_TRUE(world.table.weakReferenceMade(7));
    EXPECT_TRUE(world.table.weakReferenceGone(7));
    EXPECT_FALSE(world.table.weakReferenceMade(7)) << "takes back the release still waiting";
    EXPECT_TRUE(world.table.takeWeakReleases().empty());
    EXPECT_TRUE(world.table.weakReferenceGone(7));
    EXPECT_TRUE(world.table.close().empty());
    EXPECT_TRUE(world.table.takeWeakReleases().empty()) << "nothing is told after the end";
    EXPECT_FALSE(world.table.weakReferenceMade(7));
    EXPECT_FALSE(world.table.weakReferenceGone(7));
}

// Once the peer has said the object is gone, the hold is given back at once and the
// weak references left here hold nothing: the session may end for all they need.
TEST(HandleTable, WeakReferencesToAGoneObjectHoldNothing) {
    World world;
    EXPECT_TRUE(world.table.weakReferenceMade(7));
    EXPECT_FALSE(world.table.idle());
    EXPECT_FALSE(world.table.weakObjectKnownGone(7));
    EXPECT_TRUE(world.table.weakObjectGone(7)) << "its release wants a batch";
    EXPECT_FALSE(world.table.weakObjectGone(7)) << "given back once";
    EXPECT_FALSE(world.table.weakObjectGone(8)) << "no weak reference to it here";
    EXPECT_TRUE(world.table.weakObjectKnownGone(7));
    EXPECT_FALSE(world.table.idle()) << "its release still waits";
    EXPECT_EQ((Releases{{7, 1}}), world.table.takeWeakReleases());
    EXPECT_TRUE(world.table.idle());

    EXPECT_FALSE(world.table.weakReferenceMade(7)) << "a clone tells nothing";
    EXPECT_FALSE(world.table.weakReferenceGone(7));
    EXPECT_FALSE(world.table.weakReferenceGone(7)) << "the hold went already";
    EXPECT_TRUE(world.table.takeWeakReleases().empty());
    EXPECT_FALSE(world.table.weakObjectKnownGone(7));
    EXPECT_TRUE(world.table.idle());
}

TEST(HandleTable, LiveProxyIsTheHandlesProxyWhileItLives) {
    const int64_t proxiesBefore = counters().proxies.load();
    World world;
    EXPECT_FALSE(world.table.liveProxy(7));
    world.held["a"] = world.receive(7);
    EXPECT_EQ(world.held["a"].get(), world.table.liveProxy(7).get());
    world.held.erase("a");
    EXPECT_EQ(proxiesBefore, counters().proxies.load()) << "unused, waiting for the batch";
    StrongRef again = world.table.liveProxy(7);
    EXPECT_TRUE(again);
    EXPECT_EQ(proxiesBefore + 1, counters().proxies.load()) << "taken again: live once more";
    world.batch();
    EXPECT_TRUE(world.sent.empty()) << "in use at the batch";
    again.reset();
    world.batch();
    EXPECT_EQ((Releases{{7, 1}}), world.sent);
    EXPECT_FALSE(world.table.liveProxy(7));
}

}  // namespace
}  // namespace binder_host
