// Standard error of this process, caught for a test that checks what the runtime says.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process_harness.h"

namespace pelk_it {

// Standard error of this process, diverted into a pipe while the capture lives. One
// thread at a time.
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

}  // namespace pelk_it
