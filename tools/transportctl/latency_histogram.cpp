#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace transportctl {
namespace {

constexpr uint64_t kExactLimit = uint64_t(1) << LatencyHistogram::kExactBits;
constexpr uint64_t kSub = LatencyHistogram::kSubBuckets;

// The counter of `ns`: below kExactLimit the time itself; above, kSub counters for
// every power of two, each as wide as that power / kSub.
size_t indexOf(uint64_t ns) {
    if (ns < kExactLimit) return size_t(ns);
    const int shift = std::bit_width(ns) - LatencyHistogram::kExactBits;
    return size_t(kExactLimit + uint64_t(shift - 1) * kSub + ((ns >> shift) - kSub));
}

// The lowest time that counter `index` stands for.
uint64_t lowestOf(size_t index) {
    if (index < kExactLimit) return index;
    const uint64_t above = index - kExactLimit;
    const int shift = int(above / kSub) + 1;
    return (above % kSub + kSub) << shift;
}

}  // namespace

LatencyHistogram LatencyHistogram::of(std::span<const uint64_t> ns) {
    LatencyHistogram histogram;
    for (uint64_t time : ns) histogram.record(time);
    return histogram;
}

void LatencyHistogram::record(uint64_t ns) {
    const size_t index = indexOf(ns);
    const size_t block = index / kSub;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (blocks_[block].empty()) blocks_[block].assign(kSub, 0);
    ++blocks_[block][index % kSub];
    ++count_;
    min_ = std::min(min_, ns);
    max_ = std::max(max_, ns);
    sumNs_ += ns;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    if (other.blocks_.size() > blocks_.size()) blocks_.resize(other.blocks_.size());
    for (size_t block = 0; block < other.blocks_.size(); ++block) {
        if (other.blocks_[block].empty()) continue;
        if (blocks_[block].empty()) blocks_[block].assign(kSub, 0);
        for (size_t i = 0; i < kSub; ++i) blocks_[block][i] += other.blocks_[block][i];
    }
    count_ += other.count_;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
    sumNs_ += other.sumNs_;
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::buckets() const {
    std::vector<Bucket> out;
    for (size_t block = 0; block < blocks_.size(); ++block) {
        for (size_t i = 0; i < blocks_[block].size(); ++i) {
            const uint64_t count = blocks_[block][i];
            if (count == 0) continue;
            // Within the times recorded: the fastest bucket starts at the minimum.
            out.push_back({std::clamp(lowestOf(block * kSub + i), min_, max_), count});
        }
    }
    return out;
}

uint64_t LatencyHistogram::percentile(double percent) const {
    if (count_ == 0) return 0;
    // Multiplied first, so that whole percentages of whole counts stay exact.
    const double rank = std::max(1.0, std::ceil(percent * double(count_) / 100.0));
    uint64_t seen = 0;
    for (const Bucket& bucket : buckets()) {
        seen += bucket.count;
        if (double(seen) >= rank) return bucket.ns;
    }
    return max_;
}

size_t LatencyHistogram::counterBytes() const {
    size_t bytes = 0;
    for (const std::vector<uint64_t>& block : blocks_) bytes += block.size() * sizeof(uint64_t);
    return bytes;
}

}  // namespace transportctl
