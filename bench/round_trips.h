// Per-call timing for the figures that ask for a median round trip: every call is
// timed on its own, and the run reports the median and the 99th percentile of those
// times as counters (in microseconds). One thread at a time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

class RoundTrips {
  public:
    explicit RoundTrips(const benchmark::State& state) {
        samples_.reserve(size_t(state.max_iterations));
    }

    // Times one call of `call`, which returns false when the call failed.
    template <typename Call>
    bool time(Call& call) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        const auto end = std::chrono::steady_clock::now();
        samples_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        return ok;
    }

    void report(benchmark::State& state) {
        if (samples_.empty()) return;
        state.counters["median_us"] = percentile(0.5);
        state.counters["p99_us"] = percentile(0.99);
    }

  private:
    double percentile(double p) {
        auto at = samples_.begin() + ptrdiff_t(p * double(samples_.size() - 1));
        std::nth_element(samples_.begin(), at, samples_.end());
        return *at;
    }

    std::vector<double> samples_;
};

}  // namespace bench
