// Hostile peers of a service: silent ones, ones that leave a frame half sent, never
// read their replies or their control socket, flood it with connections or look it up
// in a loop. Whatever they do, the service's other clients go on, a fresh client is
// served promptly, and once the peers are gone the service holds what it held before.
#include <binder/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>

#include "fault_world.h"

namespace pelk_fault {
namespace {

struct Hostile {
    const char* name;
    int peers;
    // Makes `peer` misbehave, leaving it connected, perhaps from threads started in
    // `background` that end when the service ends the peer's session; false (reported)
    // when it cannot.
    std::function<bool(RawPeer& peer, int index, ThreadGroup& background)> misbehave;
    // What the service says of each peer, which it must end; null when they break no rule.
    const char* said;
};

void PrintTo(const Hostile& hostile, std::ostream* os) {
    *os << hostile.name;
}

bool halfAFrame(RawPeer& peer, int, ThreadGroup&) {
    int data = peer.sendHello() ? peer.addConnection() : -1;
    std::vector<uint8_t> ping = pingFrame(peer.rootHandle());
    ping.resize(20);
    return data >= 0 && RawPeer::sendBytes(data, ping);
}

bool neverReadingReplies(RawPeer& peer, int, ThreadGroup& background) {
    int data = peer.sendHello() ? peer.addConnection() : -1;
    // Requests for as long as the service takes them, its replies piling up unread: the
    // send fails once the service ends the session, or at the deadline.
    timeval bound{std::chrono::duration_cast<std::chrono::seconds>(kDeadline).count(), 0};
    if (data < 0 || setsockopt(data, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) return false;
    background.start(1, [data, ping = pingFrame(peer.rootHandle())](int) {
        for (int i = 0; i < 1000000; ++i) {
            if (send(data, ping.data(), ping.size(), MSG_NOSIGNAL) <= 0) return;
        }
    });
    return true;
}

bool neverReadingControl(RawPeer& peer, int index, ThreadGroup&) {
    int data = peer.sendHello() ? peer.addConnection() : -1;
    // The service holds the 4096 objects while it serves the call and releases them
    // after, one frame each on the control socket, which this peer never reads.
    const uint64_t first = 1 + uint64_t(index) * wire::kMaxObjects;
    wire::FrameHeader reply{};
    std::vector<uint8_t> body;
    return data >= 0 && RawPeer::sendBytes(data, pingFrame(peer.rootHandle(), wire::kMaxObjects, first)) &&
           RawPeer::readFrame(data, &reply, &body, Clock::now() + kDeadline) &&
           reply.kind == wire::kReply;
}

bool lookingUpInALoop(RawPeer&, int index, ThreadGroup&) {
    if (index != 0) return true;
    for (int i = 0; i < 100; ++i) {
        ndk::SpAIBinder binder(AServiceManager_checkService(kServiceName));
        if (AIBinder_ping(binder.get()) != STATUS_OK) return false;
    }
    return true;
}

std::vector<Hostile> hostiles() {
    return {
            {"silent", 20, [](RawPeer&, int, ThreadGroup&) { return true; }, nullptr},
            {"half a frame", 20, halfAFrame, "a frame left unfinished longer than PELK_BINDER_STALL_TIMEOUT_MS"},
            {"never reading replies", 20, neverReadingReplies,
             "its replies left unread longer than PELK_BINDER_STALL_TIMEOUT_MS"},
            {"never reading the control socket", 2, neverReadingControl,
             "it does not read its control socket"},
            {"a flood of connections", 200, [](RawPeer&, int, ThreadGroup&) { return true; }, nullptr},
            {"lookups in a loop", 1, lookingUpInALoop, nullptr},
    };
}

// Regression: half frames and unread replies held every pool thread for ever, and a
// peer that never read its control socket blocked the event thread, so that no new
// client was served.
class HostilePeerTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostilePeerTest, OthersGoOnAndAFreshClientIsServedPromptly) {
    const Hostile& hostile = GetParam();
    {
        TestPlace place;
        ServiceProcess service = startStrictService(place);
        ASSERT_NE(service.transport, nullptr);
        const std::string pid = std::to_string(service.process->pid());
        const int32_t proxies = ask(*service.transport, kCount, kLiveProxies);
        const int32_t binders = ask(*service.transport, kCount, kLiveLocalBinders);
        const int descriptors = openDescriptors(pid);

        std::vector<std::unique_ptr<RawPeer>> peers;
        ThreadGroup background;
        for (int i = 0; i < hostile.peers; ++i) {
            peers.push_back(RawPeer::connect(place.serviceDir(), kServiceName));
            ASSERT_NE(peers.back(), nullptr);
            ASSERT_TRUE(peers.back()->readHello(Clock::now() + kDeadline));
            ASSERT_TRUE(hostile.misbehave(*peers.back(), i, background)) << "peer " << i;
        }

        std::optional<Clock::duration> fresh = timeFreshClient(place, Clock::now() + kDeadline);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_LT(*fresh, kPrompt) << "a fresh client waited "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(*fresh).count()
                                   << " ms";
        EXPECT_EQ(ask(*service.transport, kSize, 0), 0);
        if (hostile.said) {
            const std::string line = "protocol violation by pid " + std::to_string(getpid()) + ": " +
                                     hostile.said + "; session closed";
            const auto deadline = Clock::now() + kDeadline;
            while (occurrences(service.process->stderrText(), line) < size_t(hostile.peers) &&
                   Clock::now() < deadline) {
                // Each peer's session ends by the stall bound; the service says so.
                ASSERT_EQ(ask(*service.transport, kSize, 0), 0);
            }
            EXPECT_EQ(occurrences(service.process->stderrText(), line), size_t(hostile.peers))
                    << service.process->stderrText();
        }

        EXPECT_TRUE(background.joinBy(Clock::now() + kDeadline)) << "a peer's session was kept";
        peers.clear();
        EXPECT_TRUE(descriptorsDropTo(pid, descriptors, Clock::now() + kDeadline))
                << openDescriptors(pid) << " descriptors open in the service, " << descriptors
                << " before";
        EXPECT_EQ(awaitCounter(*service.transport, kLiveProxies, proxies, Clock::now() + kDeadline), proxies);
        EXPECT_EQ(awaitCounter(*service.transport, kLiveLocalBinders, binders, Clock::now() + kDeadline),
                  binders);
        // No pool thread is held: calls from many threads at once are all served.
        EXPECT_TRUE(runOnThreads(8, [transport = service.transport](int) {
            EXPECT_EQ(ask(*transport, kSize, 0), 0);
        }, Clock::now() + kDeadline));
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, HostilePeerTest, ::testing::ValuesIn(hostiles()),
                         [](const auto& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) {
                                 if (isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace pelk_fault
