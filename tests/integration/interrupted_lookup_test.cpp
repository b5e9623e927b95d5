// A signal that reaches a client while it waits for a publisher's hello (a timer of the
// program's own, say) does not cost it the lookup.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "raw_peer.h"
#include "raw_publisher.h"
#include "test_world.h"

namespace pelk_it {
namespace {

constexpr const char* kName = "pelk.test.IInterrupted/default";

// True once thread `tid` of this process sleeps in the kernel, by `deadline`.
bool sleepsBy(pid_t tid, Clock::time_point deadline) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (Clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // "tid (comm) S ...": the state follows the command's closing parenthesis.
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// Installs a handler that does nothing for SIGUSR1 while it lives.
class QuietSignal {
  public:
    QuietSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old_);
    }
    ~QuietSignal() { sigaction(SIGUSR1, &old_, nullptr); }

  private:
    struct sigaction old_ {};
};

// Regression: a signal that interrupted the client's wait for the hello made the lookup
// give null at once.
TEST(InterruptedLookupTest, ASignalDuringTheWaitForTheHelloLeavesTheLookupWhole) {
    TestPlace place;
    auto publisher = RawPublisher::publish(place.serviceDir(), kName);
    ASSERT_NE(publisher, nullptr);
    QuietSignal quiet;
    const pid_t looker = pid_t(syscall(SYS_gettid));
    const pthread_t lookerThread = pthread_self();
    auto signalled = std::make_shared<EventCount>();
    ThreadGroup publishing;
    RawPublisher* raw = publisher.get();
    publishing.start(1, [raw, looker, lookerThread, signalled](int) {
        Fd client = raw->accept(Clock::now() + kDeadline);
        if (!client.valid()) return;
        wire::FrameHeader h;
        std::vector<uint8_t> body;
        // Once the client's hello is here, the client waits for ours: interrupt that wait.
        if (!RawPeer::readFrame(client.get(), &h, &body, Clock::now() + kDeadline) ||
            !sleepsBy(looker, Clock::now() + kDeadline)) {
            return;
        }
        pthread_kill(lookerThread, SIGUSR1);
        signalled->raise();
        if (!RawPeer::sendBytes(client.get(), publisherHello(kEchoDescriptor))) return;
        shutdown(client.get(), SHUT_WR);
        (void)RawPeer::endsBy(client.get(), Clock::now() + kDeadline);
    });

    AIBinder* binder = AServiceManager_checkService(kName);

    EXPECT_EQ(signalled->value(), 1) << "the lookup ended before the signal came";
    EXPECT_NE(binder, nullptr);
    if (binder) AIBinder_decStrong(binder);
    ASSERT_TRUE(publishing.joinBy(Clock::now() + kDeadline));
}

}  // namespace
}  // namespace pelk_it
