// An owner of one POSIX descriptor: empty (-1) by default, adopts with the explicit
// constructor, closes in its destructor; movable, not copyable. One thread at a time.
#pragma once

#include <unistd.h>

#include <utility>

namespace bench {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Writes or reads exactly `size` bytes, retrying short transfers and EINTR. False at
// the end of the stream or on an error.
bool writeAll(int fd, const void* data, size_t size);
bool readExact(int fd, void* data, size_t size);

}  // namespace bench
