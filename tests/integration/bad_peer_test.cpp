// A peer that breaks the protocol ends its own session and nothing else: the service
// says which peer did what, and goes on serving its other clients and new ones.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "raw_peer.h"
#include "test_world.h"

namespace pelk_it {
namespace {

using BadPeerTest = ServiceTest;

constexpr uint32_t kPing = 0x5f504e47;  // '_PNG', answered by the runtime itself

// A ping of `handle` on a data socket, with `table` as its binder table.
wire::FrameHeader pingHeader(uint64_t handle, uint16_t objects = 0, uint32_t table = 0) {
    wire::FrameHeader h = frameHeader(wire::kTransact, 4, uint32_t(ownChain().bytes().size()) + table);
    h.code = kPing;
    h.handle = handle;
    h.objectCount = objects;
    return h;
}

std::vector<uint8_t> pingBody(const std::vector<uint8_t>& table = {}) {
    std::vector<uint8_t> body(4, 0);  // no arguments, then the chain and the table
    std::vector<uint8_t> chain = ownChain().bytes();
    body.insert(body.end(), chain.begin(), chain.end());
    body.insert(body.end(), table.begin(), table.end());
    return body;
}

// Hellos both ways and a data socket, as every well-behaved peer starts.
int openDataSocket(RawPeer& peer) {
    return peer.sendHello() ? peer.addConnection() : -1;
}

bool onData(RawPeer& peer, const wire::FrameHeader& h, const std::vector<uint8_t>& body = {}) {
    int data = openDataSocket(peer);
    return data >= 0 && RawPeer::send(data, h, body);
}

bool onControl(RawPeer& peer, const wire::FrameHeader& h) {
    return peer.sendHello() && RawPeer::send(peer.control(), h);
}

// A control frame of weak references.
wire::FrameHeader weakFrame(wire::Kind kind, uint64_t handle, uint32_t code, uint64_t token = 0) {
    wire::FrameHeader h = frameHeader(kind);
    h.handle = handle;
    h.code = code;
    h.ackToken = token;
    return h;
}

struct Violation {
    const char* name;
    std::function<bool(RawPeer&)> commit;
    // What the service's standard error says of it: who ("%d" stands for this
    // process's pid) and why.
    std::string who;
    std::string why;
};

const char* kViolation = "protocol violation by pid %d";

std::vector<Violation> violations() {
    return {
            {"garbage instead of a hello",
             [](RawPeer& p) {
                 return RawPeer::sendBytes(p.control(), std::vector<uint8_t>(64, 0xa5));
             },
             kViolation, "larger than allowed"},
            {"a hello from another runtime", [](RawPeer& p) { return p.sendHello(1, 0x21212121); },
             kViolation, "does not come from this runtime"},
            {"another protocol version",
             [](RawPeer& p) { return p.sendHello(wire::kProtocolVersion + 1); },
             "pid %d speaks protocol version " + std::to_string(wire::kProtocolVersion + 1),
             "this runtime speaks " + std::to_string(wire::kProtocolVersion)},
            {"an unknown control frame",
             [](RawPeer& p) { return onControl(p, frameHeader(wire::Kind(77))); }, kViolation,
             "unknown control frame"},
            {"a control frame beyond any bound",
             [](RawPeer& p) { return onControl(p, frameHeader(wire::kRelease, 0, 1 << 20)); },
             kViolation, "larger than allowed"},
            {"a release of references never received",
             [](RawPeer& p) {
                 wire::FrameHeader h = frameHeader(wire::kRelease);
                 h.handle = 999;
                 h.code = 1;
                 return onControl(p, h);
             },
             kViolation, "did not hold"},
            {"an acknowledgement of nothing",
             [](RawPeer& p) {
                 wire::FrameHeader h = frameHeader(wire::kAck);
                 h.ackToken = 999;
                 return onControl(p, h);
             },
             kViolation, "acknowledgement of nothing"},
            {"a new connection without its socket",
             [](RawPeer& p) {
                 wire::FrameHeader h = frameHeader(wire::kAddConnection);
                 h.fdCount = 1;
                 return onControl(p, h);
             },
             kViolation, "does not match its contents"},
            {"a call to a forged handle",
             [](RawPeer& p) { return onData(p, pingHeader(p.rootHandle() + 1000), pingBody()); },
             kViolation, "call to an unknown handle"},
            {"a forged handle in the binder table",
             [](RawPeer& p) {
                 wire::ObjectEntry entry{};
                 entry.kind = wire::kReceiverObject;
                 entry.handle = p.rootHandle() + 1000;
                 std::vector<uint8_t> table(sizeof entry);
                 memcpy(table.data(), &entry, sizeof entry);
                 return onData(p, pingHeader(p.rootHandle(), 1, sizeof entry), pingBody(table));
             },
             kViolation, "reference to an unknown handle"},
            {"a frame beyond the maximum transaction size",
             [](RawPeer& p) {
                 // Only the header: the service must refuse before it waits for the rest.
                 wire::FrameHeader h = pingHeader(p.rootHandle());
                 h.size = h.dataSize = 2 << 20;
                 return onData(p, h);
             },
             kViolation, "larger than the maximum transaction size"},
            {"a frame whose data exceed it",
             [](RawPeer& p) {
                 wire::FrameHeader h = pingHeader(p.rootHandle());
                 h.size = 2;
                 return onData(p, h, std::vector<uint8_t>(2, 0));
             },
             kViolation, "data larger than its frame"},
            {"descriptors that no frame takes",
             [](RawPeer& p) {
                 // Each new connection comes with a socket more than it announces; the
                 // spare one must neither pile up nor be taken by the next frame.
                 if (!p.sendHello()) return false;
                 wire::FrameHeader h = frameHeader(wire::kAddConnection);
                 h.fdCount = 1;
                 // The service may end the session before the last ones go out. Our
                 // ends of the announced sockets stay open meanwhile: a closed one would
                 // end the session for a reason of its own.
                 std::vector<int> ours;
                 int sent = 0;
                 for (bool ok = true; ok && sent < 8; sent += ok) {
                     int a[2], b[2];
                     if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a) != 0) break;
                     if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, b) != 0) break;
                     ok = RawPeer::send(p.control(), h, {}, {a[1], b[1]});
                     ours.push_back(a[0]);
                     for (int fd : {a[1], b[0], b[1]}) close(fd);
                 }
                 bool ended = RawPeer::endsBy(p.control(), Clock::now() + kDeadline);
                 for (int fd : ours) close(fd);
                 return ended && sent > 0;
             },
             kViolation, "descriptors that no frame takes"},
            {"a weak hold of a handle it does not hold",
             [](RawPeer& p) {
                 return onControl(p, weakFrame(wire::kWeakAcquire, p.rootHandle() + 1000, 1));
             },
             kViolation, "weak hold of a handle it does not hold"},
            {"a weak release of holds it did not have",
             [](RawPeer& p) {
                 return onControl(p, weakFrame(wire::kWeakRelease, p.rootHandle(), 1));
             },
             kViolation, "weak release of holds it did not have"},
            {"a promotion of a handle it holds only strongly",
             [](RawPeer& p) {
                 return onControl(p, weakFrame(wire::kPromote, p.rootHandle(), 0, 1));
             },
             kViolation, "promotion of a handle it does not hold weakly"},
            {"an answer to no promotion",
             [](RawPeer& p) {
                 return onControl(p, weakFrame(wire::kPromoted, p.rootHandle(), 1, 999));
             },
             kViolation, "answer to no promotion"},
            {"a weak hold with contents",
             [](RawPeer& p) {
                 wire::FrameHeader h = weakFrame(wire::kWeakAcquire, p.rootHandle(), 1);
                 h.size = h.dataSize = 8;
                 return p.sendHello() && RawPeer::send(p.control(), h, std::vector<uint8_t>(8, 0));
             },
             kViolation, "weak-reference frame with contents"},
            {"a reply where a request was due",
             [](RawPeer& p) { return onData(p, frameHeader(wire::kReply)); }, kViolation,
             "other than a request"},
    };
}

std::string withPid(const std::string& format) {
    char text[128];
    snprintf(text, sizeof text, format.c_str(), int(getpid()));
    return text;
}

// Regression: a control read that found nothing parsed a stale descriptor list, so a
// connection handed over after an idle moment got its predecessor's socket and was
// never served.
TEST_F(BadPeerTest, PeerThatKeepsToTheProtocolIsServedOnEachConnectionItHandsOver) {
    auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));
    ASSERT_TRUE(peer->sendHello());
    for (int connection = 0; connection < 3; ++connection) {
        // Each one only after the one before has been answered.
        int data = peer->addConnection();
        ASSERT_GE(data, 0);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("connection " + std::to_string(connection) + ", ping " +
                         std::to_string(i));
            ASSERT_TRUE(RawPeer::send(data, pingHeader(peer->rootHandle()), pingBody()));
            wire::FrameHeader reply{};
            std::vector<uint8_t> body;
            ASSERT_TRUE(RawPeer::readFrame(data, &reply, &body, Clock::now() + kDeadline));
            EXPECT_EQ(reply.kind, wire::kReply);
            EXPECT_EQ(int32_t(reply.code), STATUS_OK);
        }
    }
}

TEST_F(BadPeerTest, ViolationEndsThatSessionAloneAndIsReported) {
    for (const Violation& v : violations()) {
        SCOPED_TRACE(v.name);
        const size_t logged = service.process->stderrText().size();
        auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(peer->readHello(Clock::now() + kDeadline));

        ASSERT_TRUE(v.commit(*peer));

        EXPECT_TRUE(RawPeer::endsBy(peer->control(), Clock::now() + kDeadline))
                << "the service kept the session";
        std::string said = service.process->stderrText().substr(logged);
        EXPECT_NE(said.find(withPid(v.who)), std::string::npos) << said;
        EXPECT_NE(said.find(v.why), std::string::npos) << said;
        // The client connected before goes on, and so does a new well-behaved peer.
        EXPECT_EQ(ask(*service.transport, kSize, 0), 0);
        EXPECT_TRUE(AIBinder_isAlive(service.binder.get()));
        auto next = RawPeer::connect(place.serviceDir(), kServiceName);
        ASSERT_NE(next, nullptr);
        EXPECT_TRUE(next->readHello(Clock::now() + kDeadline));
    }
    EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), int32_t(violations().size()));
}

}  // namespace
}  // namespace pelk_it
