// SIGINT as a request to stop, for a command that still reports what it did when the
// user presses Ctrl-C.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace transportctl {

// Blocks SIGINT in the calling thread, and so in every thread started after it, and
// waits for it on a thread of its own: the first SIGINT sets requested(); a second one
// prints `secondMessage` on standard error and ends the process at once with exit
// code 130.
//
// Construct it before any other thread exists. requested() may be read from any
// thread.
class SigintWatch {
  public:
    explicit SigintWatch(std::string secondMessage);
    // Stops the watching thread; a SIGINT after it stays blocked.
    ~SigintWatch();
    SigintWatch(const SigintWatch&) = delete;
    SigintWatch& operator=(const SigintWatch&) = delete;

    bool requested() const { return requested_.load(std::memory_order_relaxed); }
    const std::atomic<bool>& flag() const { return requested_; }

  private:
    void watch();

    const std::string secondMessage_;
    std::atomic<bool> requested_{false};
    std::atomic<bool> closing_{false};
    std::thread thread_;
};

}  // namespace transportctl
