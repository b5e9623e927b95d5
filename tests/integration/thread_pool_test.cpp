// A process that never started its binder thread pool does not serve calls that are not
// nested, as on a device; the runtime says so once on standard error instead of letting
// the caller hang silently, and the waiting call is served once the pool starts.
#include <gtest/gtest.h>

#include <binder/binder_process.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "stderr_capture.h"
#include "test_world.h"

namespace pelk_it {
namespace {

constexpr const char* kWarning = "never started its binder thread pool";

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(ServiceTest, CallsWaitingForAPoolThatNeverStartedAreReportedOnceAndServedWhenItStarts) {
    ASSERT_FALSE(ABinderProcess_isThreadPoolStarted());
    StderrCapture capture;
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    const auto deadline = Clock::now() + kDeadline;

    EXPECT_EQ(call(*service.transport, kReportLater, 7, callback).code, 0);
    EXPECT_TRUE(capture.waitFor(kWarning, deadline)) << capture.text();
    EXPECT_EQ(callback->calls().value(), 0) << "served without a pool";
    EXPECT_EQ(call(*service.transport, kReportLater, 8, callback).code, 0);

    ABinderProcess_startThreadPool();
    EXPECT_TRUE(callback->calls().waitFor(2, deadline));
    EXPECT_EQ(occurrences(capture.text(), kWarning), 1u) << capture.text();
}

}  // namespace
}  // namespace pelk_it
