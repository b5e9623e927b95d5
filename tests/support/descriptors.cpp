/*
 * Moves bytes through raw descriptors with the loops POSIX calls need, since a single read or
 * write may be cut short or interrupted. readToEnd pairs each read with waitReadable on one
 * absolute deadline, so a retry waits only for the time left; writeAll and readExact take no
 * deadline and block as long as the descriptor does.
 */
#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pelk_support {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Pipe Pipe::open(int flags) {
    Pipe pipe;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) == 0) {
        pipe.read.reset(fds[0]);
        pipe.write.reset(fds[1]);
    }
    return pipe;
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool readExact(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream; bytes already stored stay in `data`.
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // Clamped at 0 because poll takes a negative timeout as no limit; past the deadline this
        // still looks once, so data already there counts.
        const int n = poll(&p, 1, int(std::max<int64_t>(0, left.count())));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

std::optional<std::string> readToEnd(int fd, Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!waitReadable(fd, deadline)) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        text.append(buffer, size_t(n));
    }
}

}  // namespace pelk_support
