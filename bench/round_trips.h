// Per-call timing for the figures that ask for a median round trip: every call is
// timed on its own, and the median and the 99th percentile of those times are
// reported as counters (in microseconds), with the lowest and highest median of the
// rounds the calls were made in, so that a figure's spread can be read beside it.
// One thread at a time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The median of `values` (which it reorders); 0 for none.
inline double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    auto at = values.begin() + ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Counters `prefix`round_low and `prefix`round_high (with `suffix`, say "_us"): the
// lowest and highest of the per-round values of one figure.
inline void reportSpread(benchmark::State& state, const std::string& prefix,
                         const std::string& suffix, const std::vector<double>& rounds) {
    if (rounds.empty()) return;
    state.counters[prefix + "round_low" + suffix] = *std::min_element(rounds.begin(), rounds.end());
    state.counters[prefix + "round_high" + suffix] = *std::max_element(rounds.begin(), rounds.end());
}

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

    // Closes a round: the median of the calls timed since the last one is kept.
    void endRound() {
        std::vector<double> round(samples_.begin() + ptrdiff_t(roundStart_), samples_.end());
        roundStart_ = samples_.size();
        if (!round.empty()) roundMedians_.push_back(median(round));
    }

    // Counters `prefix`median_us, `prefix`p99_us, `prefix`round_low_us and
    // `prefix`round_high_us.
    void report(benchmark::State& state, const std::string& prefix) {
        if (samples_.empty()) return;
        state.counters[prefix + "median_us"] = percentile(0.5);
        state.counters[prefix + "p99_us"] = percentile(0.99);
        reportSpread(state, prefix, "_us", roundMedians_);
    }

  private:
    double percentile(double p) {
        auto at = samples_.begin() + ptrdiff_t(p * double(samples_.size() - 1));
        std::nth_element(samples_.begin(), at, samples_.end());
        return *at;
    }

    std::vector<double> samples_;
    size_t roundStart_ = 0;
    std::vector<double> roundMedians_;
};

}  // namespace bench
