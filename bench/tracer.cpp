/*
 * Subscribes to the call trace of several processes and discards what arrives, counting only the
 * lines. The constructor finishes every handshake before it starts the reading thread, which then
 * waits in poll on all the sockets and a stop pipe. The destructor wakes that thread through the
 * pipe and joins it before closing any descriptor.
 */
#include "tracer.h"

#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

// Connects to the introspection socket of `pid` and asks for its calls; -1 on failure.
int attach(pid_t pid) {
    const std::string path =
            std::string(ABinderHost_getServiceDir()) + "/.introspect." + std::to_string(pid);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const char question[] = "trace\n";
    // The terminating zero is not sent, so six bytes go out. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, question, sizeof question - 1, MSG_NOSIGNAL) != ssize_t(sizeof question - 1)) {
        close(fd);
        return -1;
    }
    // The answer's line, "tracing\tsince=...", before any call is timed.
    std::string answer;
    // Reading one byte at a time stops exactly at the newline, so call lines that follow stay in
    // the socket for drain to count.
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
    if (answer.rfind("tracing", 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AttachedTracer::AttachedTracer(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        int fd = attach(pid);
        if (fd < 0) {
            // One failure clears the flag for good, but the processes that did answer are still
            // traced.
            attached_ = false;
            continue;
        }
        sockets_.push_back(fd);
    }
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        attached_ = false;
        return;
    }
    reader_ = std::thread([this] { drain(); });
}

AttachedTracer::~AttachedTracer() {
    // There is no thread to join when the stop pipe could not be made.
    if (reader_.joinable()) {
        (void)!write(stop_[1], "x", 1);
        reader_.join();
    }
    for (int fd : sockets_) close(fd);
    for (int fd : stop_) {
        if (fd >= 0) close(fd);
    }
}

void AttachedTracer::drain() {
    std::vector<pollfd> fds;
    fds.push_back({stop_[0], POLLIN, 0});
    for (int fd : sockets_) fds.push_back({fd, POLLIN, 0});
    char buffer[65536];
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) return;
        // Stopping comes first, so lines still waiting in the sockets are not counted.
        if (fds[0].revents) return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;  // poll skips it from now on
                continue;
            }
            // Counting newlines rather than reads means a line split over two reads counts once.
            lines_ += uint64_t(std::count(buffer, buffer + n, '\n'));
        }
    }
}

}  // namespace bench
