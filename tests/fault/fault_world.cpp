/*
 * Gives fault tests a service with a short stall bound and ways to see from outside whether it
 * still works. A fresh client connects, exchanges hellos, opens a data connection and sends a
 * hand-built ping, timed to its reply. Counters are polled through ordinary calls until they
 * settle or a deadline passes.
 */
#include "fault_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace pelk_fault {
namespace {

constexpr uint32_t kPing = 0x5f504e47;  // '_PNG', answered by the runtime itself

}  // namespace

ServiceProcess startStrictService(TestPlace& place) {
    return startService(place, {}, {{"PELK_BINDER_STALL_TIMEOUT_MS", kStallMs}});
}

// Lays out the header, 4 zero bytes, the chain and then the object table. With 2 objects from
// handle 5, the table names handles 5 and 6.
std::vector<uint8_t> pingFrame(uint64_t handle, uint16_t objects, uint64_t firstObject) {
    std::vector<uint8_t> table;
    for (uint16_t i = 0; i < objects; ++i) {
        wire::ObjectEntry entry{};
        entry.kind = wire::kSenderObject;
        entry.descriptorLength = 1;
        entry.handle = firstObject + i;
        const size_t at = table.size();
        // Each entry is followed by 8 bytes: the one-byte descriptor 'x' and seven zeros.
        table.resize(at + sizeof entry + 8, 0);
        memcpy(table.data() + at, &entry, sizeof entry);
        table[at + sizeof entry] = 'x';
    }
    // No arguments, then the call's chain and the table.
    const std::vector<uint8_t> chain = ownChain().bytes();
    // The 4 must agree with the gap left after the header in the offsets below.
    wire::FrameHeader h = frameHeader(wire::kTransact, 4, uint32_t(chain.size() + table.size()));
    h.code = kPing;
    h.handle = handle;
    h.objectCount = objects;
    std::vector<uint8_t> bytes(sizeof h + 4 + chain.size() + table.size(), 0);
    memcpy(bytes.data(), &h, sizeof h);
    std::copy(chain.begin(), chain.end(), bytes.begin() + sizeof h + 4);
    std::copy(table.begin(), table.end(), bytes.begin() + ptrdiff_t(sizeof h + 4 + chain.size()));
    return bytes;
}

std::optional<Clock::duration> timeFreshClient(TestPlace& place, Clock::time_point deadline) {
    const auto start = Clock::now();
    auto peer = RawPeer::connect(place.serviceDir(), kServiceName);
    // The order matters: rootHandle() is used below only once the hello has been read.
    if (peer == nullptr || !peer->readHello(deadline) || !peer->sendHello()) return std::nullopt;
    int data = peer->addConnection();
    if (data < 0 || !RawPeer::sendBytes(data, pingFrame(peer->rootHandle()))) return std::nullopt;
    wire::FrameHeader reply{};
    std::vector<uint8_t> body;
    if (!RawPeer::readFrame(data, &reply, &body, deadline)) {
        ADD_FAILURE() << "a fresh client's ping got no answer";
        return std::nullopt;
    }
    EXPECT_EQ(reply.kind, wire::kReply);
    EXPECT_EQ(int32_t(reply.code), STATUS_OK);
    return Clock::now() - start;
}

// Asks at least once, even past the deadline.
int32_t awaitCounter(ITransport& service, Counter counter, int32_t expected,
                     Clock::time_point deadline) {
    int32_t value = ask(service, kCount, counter);
    while (value != expected && Clock::now() < deadline) {
        std::this_thread::yield();
        value = ask(service, kCount, counter);
    }
    return value;
}

// Overlapping matches count: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace pelk_fault
