// The fuzzers' input, read front to back as a little program of choices, and the
// writer that builds the same programs for the seed corpus. Reading past the end gives
// zeros, so every input is a valid program. One thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pelk_fuzz {

class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return size_ - at_; }

    template <typename T>
    T take() {
        T value{};
        size_t n = std::min(sizeof value, left());
        std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }

    // Up to `size` bytes (fewer when the input ends first).
    std::vector<uint8_t> bytes(size_t size) {
        size_t n = std::min(size, left());
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

    // A length-prefixed byte string: a 16-bit length, then the bytes.
    std::vector<uint8_t> chunk() { return bytes(take<uint16_t>()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class InputWriter {
  public:
    template <typename T>
    InputWriter& put(T value) {
        return append(&value, sizeof value);
    }
    InputWriter& bytes(const std::vector<uint8_t>& b) { return append(b.data(), b.size()); }
    InputWriter& chunk(const std::vector<uint8_t>& b) {
        put(uint16_t(b.size()));
        return bytes(b);
    }
    const std::vector<uint8_t>& data() const { return out_; }

  private:
    InputWriter& append(const void* p, size_t n) {
        const size_t at = out_.size();
        out_.resize(at + n);
        if (n) std::memcpy(out_.data() + at, p, n);
        return *this;
    }

    std::vector<uint8_t> out_;
};

// A named seed input.
struct Seed {
    std::string name;
    std::vector<uint8_t> data;
};

// A fault the fuzzer found that no sanitizer reports: says what on the standard error
// the process started with (a fuzzer may close its own), then aborts, so that the
// input is kept as a crash.
[[noreturn]] void fail(const char* what);

// The seeds' two chores, for LLVMFuzzerInitialize, so that a target's seeds come from
// the same code that reads them: when PELK_FUZZ_WRITE_SEEDS names a directory, writes
// `seeds` there (one file each) and ends the process; when PELK_FUZZ_CHECK_SEEDS names
// one, ends the process with success when every seed there is as written, else with
// failure naming the first that is not (the frames changed and the committed seeds were
// not written again). Otherwise does nothing.
void writeSeedsIfAsked(const std::vector<Seed>& seeds);

}  // namespace pelk_fuzz
