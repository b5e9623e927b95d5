// Round-trip times in a histogram of bounded size with log-linear buckets, as
// HdrHistogram keeps them: times below 16384 ns each have a bucket of their own, and
// above that every power of two is split into 8192 equal buckets, so that a bucket is
// never wider than 1/8192 of the times in it. A percentile is the lower edge of its
// bucket: at most 0.0122 % (1/8192) below the exact value, and exact below 16384 ns.
// The minimum, maximum and mean are exact.
//
// A plain value, used by one thread at a time; each bench thread keeps its own and
// they are merged at the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace transportctl {

class LatencyHistogram {
  public:
    // Times below 2^kExactBits ns are kept exactly.
    static constexpr int kExactBits = 14;
    // Buckets per power of two above that: the relative precision is 1 / kSubBuckets.
    static constexpr uint64_t kSubBuckets = uint64_t(1) << (kExactBits - 1);

    // One bucket that holds times: the lowest time it stands for (within the times
    // recorded) and how many. A plain value.
    struct Bucket {
        uint64_t ns;
        uint64_t count;
    };

    // The histogram of `ns`, in any order.
    static LatencyHistogram of(std::span<const uint64_t> ns);

    void record(uint64_t ns);
    void merge(const LatencyHistogram& other);

    uint64_t count() const { return count_; }
    // Exact; 0 when nothing was recorded.
    uint64_t min() const { return count_ == 0 ? 0 : min_; }
    uint64_t max() const { return max_; }
    double meanNs() const { return count_ == 0 ? 0 : double(sumNs_) / double(count_); }
    // The nearest-rank percentile: the time of the bucket that holds the smallest time
    // that at least `percent` % of the times do not exceed; percent 0 gives the
    // minimum. 0 when nothing was recorded.
    uint64_t percentile(double percent) const;
    // The buckets that hold times, fastest first.
    std::vector<Bucket> buckets() const;
    // The memory the counters take, in bytes: bounded by the span of times recorded.
    size_t counterBytes() const;

  private:
    // Counters in blocks of kSubBuckets, each allocated when a time first falls in it.
    std::vector<std::vector<uint64_t>> blocks_;
    uint64_t count_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
    uint64_t sumNs_ = 0;
};

}  // namespace transportctl
