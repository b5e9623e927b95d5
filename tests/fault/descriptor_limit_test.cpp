// A service at its descriptor limit: new clients are refused at once instead of waiting
// out their timeout, the clients it serves go on, and once descriptors free up new
// clients are served again.
#include <binder/binder_manager.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fault_world.h"
#include "support/sanitizers.h"

namespace pelk_fault {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr int kLimit = 64;

// Regression: at the limit the event thread spun on accept failing with EMFILE, and a
// new client waited for a hello that never came.
TEST(DescriptorLimitTest, NewClientIsRefusedAtOnceAndServedOnceDescriptorsFreeUp) {
    if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is missing";
#if PELK_UNDER_SANITIZER
    // The sanitizers' runtimes need descriptors of their own (UBSan checks a vptr by
    // writing to a pipe), so at the limit they report faults that are not there.
    GTEST_SKIP() << "a sanitizer's runtime cannot work at the descriptor limit";
#endif
    TestPlace place;
    auto process = ChildProcess::start(place, kPrlimit,
                                       {"--nofile=" + std::to_string(kLimit), testServicePath()});
    ASSERT_NE(process, nullptr);
    ndk::SpAIBinder binder(ABinderHost_waitForService(kServiceName, 30000));
    ASSERT_NE(binder.get(), nullptr);
    auto transport = ITransport::fromBinder(binder);
    ASSERT_NE(transport, nullptr);
    const std::string pid = std::to_string(process->pid());
    const int descriptors = openDescriptors(pid);

    // A data socket of its own before the limit: calls on it go on at the limit.
    EXPECT_EQ(ask(*transport, kSize, 0), 0);
    // Sessions until the service has no descriptor left, and one more: refused.
    std::vector<std::unique_ptr<RawPeer>> fillers;
    bool refused = false;
    while (!refused && fillers.size() < size_t(2 * kLimit)) {
        fillers.push_back(RawPeer::connect(place.serviceDir(), kServiceName));
        ASSERT_NE(fillers.back(), nullptr);
        wire::FrameHeader hello{};
        std::vector<uint8_t> body;
        const auto start = Clock::now();
        if (RawPeer::readFrame(fillers.back()->control(), &hello, &body, Clock::now() + kDeadline)) {
            continue;
        }
        refused = true;
        EXPECT_LT(Clock::now() - start, kPrompt) << "refused only after a wait";
    }
    ASSERT_TRUE(refused) << "no client was refused";
    EXPECT_GE(openDescriptors(pid), kLimit - 1);
    EXPECT_NE(process->stderrText().find("binder: refusing clients of " + place.serviceDir()),
              std::string::npos)
            << process->stderrText();
    // The client it served before goes on.
    EXPECT_EQ(ask(*transport, kSize, 0), 0);

    // Once the service has seen the fillers go, a new client is served again.
    fillers.clear();
    ASSERT_TRUE(descriptorsDropTo(pid, descriptors + 1, Clock::now() + kDeadline))
            << openDescriptors(pid) << " descriptors open in the service, " << descriptors
            << " before";
    std::optional<Clock::duration> fresh = timeFreshClient(place, Clock::now() + kDeadline);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_LT(*fresh, kPrompt);
}

}  // namespace
}  // namespace pelk_fault
