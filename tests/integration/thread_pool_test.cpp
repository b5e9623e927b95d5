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

#include "test_world.h"

namespace pelk_it {
namespace {

constexpr const char* kWarning = "never started its binder thread pool";

// Standard error of this process, diverted into a pipe while the capture lives.
class StderrCapture {
  public:
    StderrCapture() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_ = fds[0];
        saved_ = dup(STDERR_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
    }
    ~StderrCapture() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (read_ >= 0) close(read_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Reads what has come, waiting until `text` is among it or `deadline` passes.
    bool waitFor(const std::string& text, Clock::time_point deadline) {
        while (captured_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{read_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            drain();
        }
        return true;
    }
    std::string text() {
        drain();
        return captured_;
    }

  private:
    void drain() {
        char buffer[512];
        ssize_t n;
        while ((n = read(read_, buffer, sizeof buffer)) > 0) captured_.append(buffer, size_t(n));
    }

    int read_ = -1;
    int saved_ = -1;
    std::string captured_;
};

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
