// A tracer attached to processes of the runtime for the length of a benchmark: it asks
// each for its calls on its introspection socket and reads them away on a thread of
// its own, as `transportctl trace` would, so that a figure shows what tracing costs.
//
// One thread at a time drives it; the reading thread is its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class AttachedTracer {
  public:
    // Attaches to `pids` in the service directory in effect; attached() says whether
    // every one answered.
    explicit AttachedTracer(const std::vector<pid_t>& pids);
    ~AttachedTracer();
    AttachedTracer(const AttachedTracer&) = delete;
    AttachedTracer& operator=(const AttachedTracer&) = delete;

    bool attached() const { return attached_; }
    // Call lines read so far.
    uint64_t lines() const { return lines_.load(); }

  private:
    void drain();

    std::vector<int> sockets_;
    int stop_[2] = {-1, -1};
    bool attached_ = true;
    std::atomic<uint64_t> lines_{0};
    std::thread reader_;
};

}  // namespace bench
