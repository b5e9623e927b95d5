// Call chains driven directly: their encoding and its checks, and the road a nested call
// or a hand-off takes from what the thread serves. Guards against a nested call sent on
// the socket of a thread that has since moved on to a deeper wait (the thread then never
// reads it), and against a hand-off passed to a thread that is not in the chain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "call_chain.h"

namespace binder_host {
namespace {

// Other processes' threads; only this thread's own link comes from selfLink().
const ChainLink kP{101, 0x1111};
const ChainLink kQ{102, 0x2222};
const ChainLink kR{103, 0x3333};

CallChain chainOf(const std::vector<ChainLink>& links, uint64_t serial = 7) {
    CallChain chain;
    chain.id = ChainId{101, 5, serial};
    for (const ChainLink& link : links) chain.append(link);
    return chain;
}

std::vector<uint8_t> encoded(const CallChain& chain) {
    std::vector<uint8_t> bytes(chain.encodedSize());
    chain.encode(bytes.data());
    return bytes;
}

TEST(CallChainTest, EncodingRoundTripsAndMalformedOnesAreRefused) {
    const CallChain good = chainOf({kP, kQ, selfLink()});
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
        bool accepted;
    };
    const Case cases[] = {
            {"as written", [](std::vector<uint8_t>&) {}, true},
            {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, false},
            {"deeper than the bound",
             [](std::vector<uint8_t>& b) {
                 uint32_t depth = wire::kMaxChainDepth + 1;
                 memcpy(b.data() + offsetof(wire::ChainHead, depth), &depth, 4);
             },
             false},
            {"a link with token 0",
             [](std::vector<uint8_t>& b) {
                 memset(b.data() + sizeof(wire::ChainHead) + offsetof(wire::ChainLink, token), 0, 8);
             },
             false},
            {"a link with pid 0",
             [](std::vector<uint8_t>& b) {
                 memset(b.data() + sizeof(wire::ChainHead) + offsetof(wire::ChainLink, pid), 0, 4);
             },
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = encoded(good);
        c.spoil(bytes);
        CallChain read;
        size_t used = read.decode(bytes.data(), bytes.size());
        EXPECT_EQ(used != 0, c.accepted);
        if (!c.accepted || used == 0) continue;
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(read.id, good.id);
        ASSERT_EQ(read.depth, good.depth);
        for (uint32_t i = 0; i < read.depth; ++i) {
            EXPECT_EQ(read.links[i].pid, good.links[i].pid);
            EXPECT_EQ(read.links[i].token, good.links[i].token);
        }
    }
}

TEST(CallChainTest, FullChainDropsItsOutermostLinksAndCountsThem) {
    CallChain chain = chainOf({});
    for (uint32_t i = 0; i < wire::kMaxChainDepth + 3; ++i) chain.append(ChainLink{int(200 + i), i + 1});
    EXPECT_EQ(chain.depth, wire::kMaxChainDepth);
    EXPECT_EQ(chain.dropped, 3u);
    EXPECT_EQ(chain.links[0].pid, 203);
    EXPECT_EQ(chain.links[chain.depth - 1].pid, int(200 + wire::kMaxChainDepth + 2));
}

// Stand-ins for sessions and sockets: only their addresses are compared.
struct Place {
    int session;
    int connection;
    Session* s() { return reinterpret_cast<Session*>(&session); }
    Connection* c() { return reinterpret_cast<Connection*>(&connection); }
};

// One request this thread serves: where it came from, and its chain.
struct Served {
    Place* from;
    std::vector<ChainLink> chain;  // its sender innermost
};

struct RoadCase {
    const char* name;
    std::vector<Served> serving;  // outermost first
    pid_t peer;
    int objectSession;  // index into the places: the session of the object called
    ChainRoute::Kind kind;
    int via;  // index of the serving frame the call goes through, or -1
    ChainLink target;
};

TEST(CallChainTest, NestedCallGoesToTheSocketItsTargetReads) {
    Place places[3] = {};  // 0, 1: two sessions with P; 2: a session with Q
    const ChainLink self = selfLink();
    const RoadCase cases[] = {
            {"serving nothing", {}, kP.pid, 0, ChainRoute::kPool, -1, {}},
            {"back to the caller on its session", {{&places[0], {kP}}}, kP.pid, 0,
             ChainRoute::kDirect, 0, kP},
            {"back to the caller through another session with it", {{&places[0], {kP}}}, kP.pid,
             1, ChainRoute::kHandOff, 0, kP},
            {"to a process outside the chain", {{&places[0], {kP}}}, kQ.pid, 2, ChainRoute::kPool,
             -1, {}},
            {"to a link further out, through the caller", {{&places[2], {kP, kQ}}}, kP.pid, 0,
             ChainRoute::kHandOff, 0, kP},
            {"to an outer caller that waits for this thread",
             {{&places[0], {kP}}, {&places[2], {kP, self, kQ}}}, kP.pid, 0, ChainRoute::kDirect, 0,
             kP},
            // P has since been handed a call by R and waits for R: the socket of P's first
            // request is not read.
            {"to a caller that has moved on to a deeper wait",
             {{&places[0], {kP}}, {&places[2], {kP, self, kR, kP, kR}}}, kP.pid, 0,
             ChainRoute::kHandOff, 1, kP},
    };
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CallChain> chains;
        chains.reserve(c.serving.size());
        std::vector<std::unique_ptr<ServingScope>> scopes;
        for (const Served& served : c.serving) {
            chains.push_back(chainOf(served.chain));
            scopes.push_back(std::make_unique<ServingScope>(served.from->s(), served.from->c(),
                                                            &chains.back(), true));
        }
        CallChain mine;
        outgoingChain(&mine, false);
        ChainRoute route = routeCall(mine, c.peer, places[c.objectSession].s());
        EXPECT_EQ(route.kind, c.kind);
        if (c.via >= 0) {
            ASSERT_NE(route.via, nullptr);
            EXPECT_EQ(route.via->connection, c.serving[size_t(c.via)].from->c());
            EXPECT_EQ(route.target.token, c.target.token);
        }
        while (!scopes.empty()) scopes.pop_back();  // innermost first
    }
}

TEST(CallChainTest, HandOffReachesOnlyALinkOfTheChain) {
    Place from{};
    const ChainLink self = selfLink();
    CallChain served = chainOf({kP, kQ});
    ServingScope scope(from.s(), from.c(), &served, true);
    CallChain waiting;
    outgoingChain(&waiting, false);  // P, Q, this thread
    ChainId other = waiting.id;
    other.serial += 1;
    struct Case {
        const char* name;
        ChainId id;
        ChainLink target;
        ChainRoute::Kind kind;
    };
    const Case cases[] = {
            {"for this thread", waiting.id, self, ChainRoute::kHere},
            {"for the thread whose call it serves", waiting.id, kQ, ChainRoute::kHandOff},
            {"for a link further out", waiting.id, kP, ChainRoute::kHandOff},
            {"of another chain", other, self, ChainRoute::kForged},
            {"for a thread outside the chain", waiting.id, kR, ChainRoute::kForged},
            {"for a known process's thread with another token", waiting.id, ChainLink{kP.pid, 9},
             ChainRoute::kForged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRoute route = routeHandOff(c.id, c.target, waiting);
        EXPECT_EQ(route.kind, c.kind);
        if (c.kind == ChainRoute::kHandOff) {
            ASSERT_NE(route.via, nullptr);
            EXPECT_EQ(route.via->connection, from.c());
        }
    }
}

}  // namespace
}  // namespace binder_host
