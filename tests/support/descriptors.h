// Descriptors for tests and benchmarks: an owner of one descriptor, pipes, and reads and
// writes that finish their job or say they could not, each wait bounded by a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelk_support {

using Clock = std::chrono::steady_clock;

// Owns one POSIX descriptor, or nothing (-1): adopts with the explicit constructor,
// closes in reset and the destructor; movable, not copyable. One thread at a time.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the held descriptor, then adopts `fd`.
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// The two ends of a pipe, both close-on-exec.
struct Pipe {
    // A new pipe with `flags` (O_NONBLOCK, ...) besides O_CLOEXEC; both ends empty when
    // pipe2 failed, with errno saying why.
    static Pipe open(int flags = 0);
    Fd read;
    Fd write;
};

// Writes or reads exactly `size` bytes, going on after short transfers and EINTR. False
// at the end of the stream or on an error.
bool writeAll(int fd, const void* data, size_t size);
inline bool writeAll(int fd, std::string_view text) {
    return writeAll(fd, text.data(), text.size());
}
bool readExact(int fd, void* data, size_t size);

// Waits until `fd` can be read without blocking (data, its end or an error); false when
// `deadline` passes first.
bool waitReadable(int fd, Clock::time_point deadline);
// Reads `fd` to its end; nothing when it has not ended by `deadline` or a read fails.
std::optional<std::string> readToEnd(int fd, Clock::time_point deadline);

}  // namespace pelk_support
