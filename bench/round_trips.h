// Per-call timing for the figures that ask for a median round trip: every call is
// timed on its own, and the median and the 99th percentile of those times are
// reported as counters (in microseconds). One thread at a time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class RoundTrips {
  public:
    explicit RoundTrips(size_t calls) { samples_.reserve(calls); }

    // Times one call of `call`, which returns false when the call failed.
    template <typename Call>
    bool time(Call& call) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        const auto end = std::chrono::steady_clock::now();
        samples_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        return ok;
    }

    // Counters `prefix`median_us and `prefix`p99_us.
    void report(benchmark::State& state, const std::string& prefix) {
        if (samples_.empty()) return;
        state.counters[prefix + "median_us"] = percentile(0.5);
        state.counters[prefix + "p99_us"] = percentile(0.99);
    }

  private:
    double percentile(double p) {
        auto at = samples_.begin() + ptrdiff_t(p * double(samples_.size() - 1));
        std::nth_element(samples_.begin(), at, samples_.end());
        return *at;
    }

    std::vector<double> samples_;
};

// The median of `values` (which it reorders); 0 for none.
inline double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    auto at = values.begin() + ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace bench
