// A call made while serving a call reaches the thread that waits in its chain,
// whichever session and process it comes through, with thread pools of one thread; a
// peer that names a chain it is not part of, or a thread that does not wait in it, is
// refused and loses that session alone.
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

#include "chain_world.h"
#include "raw_peer.h"

namespace pelk_it {
namespace {

// Services by label, the first called by the test, each calling the next by name.
struct Route {
    const char* name;
    std::vector<std::string> hops;
};
void PrintTo(const Route& route, std::ostream* os) {
    *os << route.name;
}

class CallChainTest : public ::testing::TestWithParam<Route> {
  protected:
    TestPlace place;
};

// What the test's calling thread saw, kept by value for a thread that may outlive it.
struct ChainCall {
    Outcome outcome;
    std::thread::id thread;
};

TEST_P(CallChainTest, EveryHopRunsOnTheThreadThatWaitsInTheChain) {
    const Route& route = GetParam();
    std::map<std::string, ServiceProcess> services;
    for (const std::string& label : route.hops) {
        if (services.count(label)) continue;
        services[label] = startChainService(place, label);
        ASSERT_NE(services[label].transport, nullptr);
    }
    std::string rest;
    for (size_t i = 1; i < route.hops.size(); ++i) {
        rest += (i > 1 ? "\n" : "") + chainServiceName(route.hops[i]);
    }
    // The reports come back through every process of the chain to this thread, which
    // waits in it; this process needs no thread pool for them.
    auto report = ndk::SharedRefBase::create<RecordingCallback>();
    std::shared_ptr<ITransport> first = services[route.hops[0]].transport;
    auto seen = std::make_shared<ChainCall>();
    ASSERT_TRUE(runOnThreads(
            1,
            [first, report, seen, rest](int) {
                seen->thread = std::this_thread::get_id();
                seen->outcome = call(*first, Op(kChainHop), 0, report, Bytes(rest.begin(), rest.end()));
            },
            Clock::now() + kDeadline))
            << "the chain did not complete";

    ASSERT_EQ(seen->outcome.code, 0);
    EXPECT_EQ(seen->outcome.ret, int32_t(route.hops.size() - 1));
    std::vector<Report> reports = report->reports();
    ASSERT_EQ(reports.size(), route.hops.size());
    std::map<int32_t, int32_t> waitingThread;  // by pid: the thread of its first hop
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("hop " + std::to_string(i) + " in " + route.hops[i]);
        EXPECT_EQ(reports[i].param, int32_t(i));
        HopPlace at = decodePlace(reports[i].data1);
        EXPECT_EQ(at.pid, services[route.hops[i]].process->pid());
        int32_t waiting = waitingThread.emplace(at.pid, at.tid).first->second;
        EXPECT_EQ(at.tid, waiting) << "not the thread that waits in the chain";
        EXPECT_EQ(reports[i].thread, seen->thread) << "the report reached another thread";
    }
}

INSTANTIATE_TEST_SUITE_P(
        Routes, CallChainTest,
        ::testing::Values(
                Route{"TwoServicesFoundByNameTwoNested", {"A", "B", "A"}},
                Route{"TwoServicesFoundByNameEightNested", {"A", "B", "A", "B", "A", "B", "A", "B", "A"}},
                Route{"ThreeServices", {"A", "B", "C", "A"}},
                Route{"ThreeServicesTwiceAround", {"A", "B", "C", "A", "B", "C", "A"}}),
        [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// --- forged chains, from a peer that speaks the protocol by hand ---

constexpr uint32_t kPing = 0x5f504e47;  // '_PNG', answered by the runtime itself

// Parcel data as the runtime lays it out: 4-byte values, counted and padded bytes.
class RawParcel {
  public:
    RawParcel& int32(int32_t v) {
        size_t at = bytes_.size();
        bytes_.resize(at + 4);
        memcpy(bytes_.data() + at, &v, 4);
        return *this;
    }
    RawParcel& string(const std::string& text) {
        int32(int32_t(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.resize(bytes_.size() + 1 + (3 - text.size() % 4));  // terminator and padding
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// A request frame: `data`, then `chain`, then `table`.
bool sendRequest(int fd, uint32_t code, uint64_t handle, const std::vector<uint8_t>& data,
                 const RawChain& chain, const std::vector<uint8_t>& table = {}, uint16_t objects = 0) {
    std::vector<uint8_t> body = data;
    std::vector<uint8_t> chainBytes = chain.bytes();
    body.insert(body.end(), chainBytes.begin(), chainBytes.end());
    body.insert(body.end(), table.begin(), table.end());
    wire::FrameHeader h = frameHeader(wire::kTransact, uint32_t(data.size()),
                                      uint32_t(chainBytes.size() + table.size()));
    h.code = code;
    h.handle = handle;
    h.objectCount = objects;
    return RawPeer::send(fd, h, body);
}

bool sendPing(int fd, uint64_t handle, const RawChain& chain) {
    return sendRequest(fd, kPing, handle, std::vector<uint8_t>(4, 0), chain);
}

// A hand-off naming `target` of chain `head`, with a socket of this process attached.
bool sendHandOff(int fd, uint64_t sessionId, const wire::ChainHead& head, wire::ChainLink target) {
    RawChain one{head, {target}};
    std::vector<uint8_t> body = one.bytes();
    wire::FrameHeader h = frameHeader(wire::kHandOff, 0, uint32_t(body.size()));
    h.handle = sessionId;
    h.fdCount = 1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    bool sent = RawPeer::send(fd, h, body, {pair[1]});
    close(pair[1]);
    // Our end stays open until the test ends, so that only the hand-off itself is judged.
    static std::vector<Fd> kept;
    kept.emplace_back(pair[0]);
    return sent;
}

// A peer inside a chain: it called the chain service with a callback of its own, and the
// service, reporting, calls that callback back on the peer's data socket.
struct InsideChain {
    int data = -1;
    RawChain nested;  // the chain of the service's call back: the peer's, then the service's thread
};

InsideChain enterChain(RawPeer& peer) {
    InsideChain inside;
    if (!peer.sendHello() || (inside.data = peer.addConnection()) < 0) return inside;
    RawParcel args;
    args.string(ITransport::descriptor).int32(0).int32(kChainHop).int32(0).int32(0).int32(1).int32(0);
    // The callback: an object of this peer, handle 1.
    const std::string descriptor = IInvokeCmdCB::descriptor;
    wire::ObjectEntry entry{};
    entry.kind = wire::kSenderObject;
    entry.descriptorLength = uint16_t(descriptor.size());
    entry.handle = 1;
    std::vector<uint8_t> table(sizeof entry + wire::pad8(uint32_t(descriptor.size())), 0);
    memcpy(table.data(), &entry, sizeof entry);
    memcpy(table.data() + sizeof entry, descriptor.data(), descriptor.size());
    if (!sendRequest(inside.data, 1, peer.rootHandle(), args.bytes(), ownChain(), table, 1)) {
        ADD_FAILURE() << "cannot send the call";
        return inside;
    }
    wire::FrameHeader h{};
    std::vector<uint8_t> body;
    if (!RawPeer::readFrame(inside.data, &h, &body, Clock::now() + kDeadline) ||
        h.kind != wire::kTransact || h.handle != 1 || !inside.nested.read(body, h.dataSize)) {
        ADD_FAILURE() << "no call back from the service";
        inside.data = -1;
    }
    return inside;
}

class ForgedChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service = startChainService(place, "A");
        ASSERT_NE(service.transport, nullptr);
    }

    // The service still serves: a call of its own that reports nothing.
    void expectServing() { EXPECT_EQ(ask(*service.transport, Op(kChainHop), 0), 0); }

    TestPlace place;
    ServiceProcess service;
};

// The service's thread of a nested call, as the call's chain names it.
wire::ChainLink serviceLink(const RawChain& nested) {
    return nested.links.empty() ? wire::ChainLink{} : nested.links.back();
}

// The nested call back from the service passes this peer's chain on, then names the
// thread of the service that waits in it; the peer may call that thread while it waits.
TEST_F(ForgedChainTest, ThreadWaitingInTheChainServesTheChainsNestedCall) {
    auto peer = RawPeer::connect(place.serviceDir(), chainServiceName("A"));
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));
    InsideChain inside = enterChain(*peer);
    ASSERT_GE(inside.data, 0);
    RawChain mine = ownChain();
    ASSERT_EQ(inside.nested.links.size(), 2u);
    EXPECT_EQ(memcmp(&inside.nested.head, &mine.head, 16), 0) << "the chain's id changed on the way";
    EXPECT_EQ(inside.nested.links[0].token, mine.links[0].token);
    EXPECT_EQ(int32_t(serviceLink(inside.nested).pid), service.process->pid());

    RawChain deeper = inside.nested;
    deeper.links.push_back(mine.links[0]);
    ASSERT_TRUE(sendPing(inside.data, peer->rootHandle(), deeper));
    wire::FrameHeader h{};
    std::vector<uint8_t> body;
    ASSERT_TRUE(RawPeer::readFrame(inside.data, &h, &body, Clock::now() + kDeadline));
    EXPECT_EQ(h.kind, wire::kReply);
    EXPECT_EQ(int32_t(h.code), STATUS_OK);

    // onValues answered; then the service answers the call itself.
    ASSERT_TRUE(RawPeer::send(inside.data, frameHeader(wire::kReply, 4), std::vector<uint8_t>(4, 0)));
    ASSERT_TRUE(RawPeer::readFrame(inside.data, &h, &body, Clock::now() + kDeadline));
    EXPECT_EQ(h.kind, wire::kReply);
    EXPECT_EQ(int32_t(h.code), STATUS_OK);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body[0] | body[1] | body[2] | body[3], 0) << "the call did not succeed";
    expectServing();
}

struct Forgery {
    const char* name;
    // Commits it on a session whose hellos have passed, with the service's pid.
    std::function<bool(RawPeer&, pid_t)> commit;
    const char* why;  // what the service's standard error says of it
};

std::vector<Forgery> forgeries() {
    auto onData = [](RawPeer& p, const RawChain& chain) {
        int data = p.sendHello() ? p.addConnection() : -1;
        return data >= 0 && sendPing(data, p.rootHandle(), chain);
    };
    auto inChain = [](std::function<bool(RawPeer&, const InsideChain&)> then) {
        return [then](RawPeer& p, pid_t) {
            InsideChain inside = enterChain(p);
            return inside.data >= 0 && then(p, inside);
        };
    };
    return {
            {"a call whose chain ends with another process",
             [onData](RawPeer& p, pid_t) {
                 RawChain chain = ownChain();
                 chain.links[0].pid = 1;
                 return onData(p, chain);
             },
             "does not end with its sender"},
            {"a call naming a thread of the service outside its chain",
             [onData](RawPeer& p, pid_t service) {
                 RawChain chain = ownChain();
                 chain.links.insert(chain.links.begin(), wire::ChainLink{uint32_t(service), 0, 77});
                 return onData(p, chain);
             },
             "naming a thread of this process that does not wait for it"},
            {"a chain deeper than the bound",
             [onData](RawPeer& p, pid_t) {
                 RawChain chain = ownChain();
                 chain.links.assign(wire::kMaxChainDepth + 1, chain.links[0]);
                 return onData(p, chain);
             },
             "malformed call chain"},
            {"a nested call of a chain the thread does not wait in",
             inChain([](RawPeer& p, const InsideChain& inside) {
                 RawChain other = inside.nested;
                 other.head.serial += 1;
                 other.links.push_back(ownChain().links[0]);
                 return sendPing(inside.data, p.rootHandle(), other);
             }),
             "of a chain that its thread does not wait in"},
            {"a nested call naming a thread that does not wait in the chain",
             inChain([](RawPeer& p, const InsideChain& inside) {
                 RawChain other = inside.nested;
                 other.links.back().token ^= 1;
                 other.links.push_back(ownChain().links[0]);
                 return sendPing(inside.data, p.rootHandle(), other);
             }),
             "naming a thread that does not wait in its chain"},
            {"a hand-off naming a thread that does not wait in the chain",
             inChain([](RawPeer& p, const InsideChain& inside) {
                 wire::ChainLink target = serviceLink(inside.nested);
                 target.token ^= 1;
                 return sendHandOff(inside.data, p.sessionId(), inside.nested.head, target);
             }),
             "hand-off naming a thread that does not wait in its chain"},
            {"a hand-off naming a session with another process",
             inChain([](RawPeer& p, const InsideChain& inside) {
                 return sendHandOff(inside.data, p.sessionId() ^ 1, inside.nested.head,
                                    serviceLink(inside.nested));
             }),
             "from a process its session does not name"},
    };
}

TEST_F(ForgedChainTest, ForgedChainIsRefusedAndEndsThatSessionAlone) {
    char who[64];
    snprintf(who, sizeof who, "protocol violation by pid %d", int(getpid()));
    for (const Forgery& forgery : forgeries()) {
        SCOPED_TRACE(forgery.name);
        const size_t logged = service.process->stderrText().size();
        auto peer = RawPeer::connect(place.serviceDir(), chainServiceName("A"));
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));

        ASSERT_TRUE(forgery.commit(*peer, service.process->pid()));

        EXPECT_TRUE(RawPeer::endsBy(peer->control(), Clock::now() + kDeadline))
                << "the service kept the session";
        std::string said = service.process->stderrText().substr(logged);
        EXPECT_NE(said.find(who), std::string::npos) << said;
        EXPECT_NE(said.find(forgery.why), std::string::npos) << said;
        expectServing();
    }
}

}  // namespace
}  // namespace pelk_it
