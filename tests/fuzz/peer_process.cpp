/*
 * Forks one helper process that makes sockets and passes them back as descriptors over a socket
 * pair. connect() and socketPair() go through ask(), which sends one request and waits for one
 * answer; in the child, serve() does the other half, answering through sendFds(). Nothing numbers
 * the messages, so an answer is matched to its request only by this strict alternation. A hangup,
 * the parent's death or end() stops the helper.
 */
#include "peer_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"

namespace pelk_fuzz {
namespace {

constexpr size_t kMaxRequest = 1 + sizeof(sockaddr_un::sun_path);

// Sends `count` descriptors (maybe none) with one byte.
bool sendFds(int to, const int* fds, int count) {
    // ask() does not look at the byte's value, but the byte must be there: an empty message would
    // read as a hangup, which ask() reports as a lost helper.
    char byte = count > 0 ? 1 : 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * size_t(count));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the padding that CMSG_SPACE adds. On a 64-bit system one descriptor
        // gives 20 here against 24 of space; with 24, two descriptors would be counted.
        c->cmsg_len = CMSG_LEN(sizeof(int) * size_t(count));
        memcpy(CMSG_DATA(c), fds, sizeof(int) * size_t(count));
    }
    ssize_t n;
    do {
        n = sendmsg(to, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// The helper: answers requests until the fuzzer hangs up. Only async-signal-safe calls,
// since it is forked from a process that may run threads.
[[noreturn]] void serve(int requests) {
    for (;;) {
        char request[kMaxRequest + 1];
        ssize_t n;
        do {
            n = recv(requests, request, kMaxRequest, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) _exit(0);
        int fds[2] = {-1, -1};
        int count = 0;
        // The path must leave room for the terminating zero that the cleared address supplies: of
        // the 108 bytes Linux gives sun_path, 107 may be used. A longer path, like a failed
        // connect, is answered with no descriptors.
        if (request[0] == 'c' && size_t(n) - 1 < sizeof(sockaddr_un::sun_path)) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            memcpy(address.sun_path, request + 1, size_t(n) - 1);
            fds[0] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fds[0] >= 0 && ::connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                count = 1;
            }
        } else if (request[0] == 'p' && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            count = 2;
        }
        const bool sent = sendFds(requests, fds, count);
        // The message holds its own references, so the helper drops its copies. Kept open here,
        // they would hide the fuzzer's close from the socket's peer.
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
        if (!sent) _exit(0);
    }
}

}  // namespace

PeerProcess& PeerProcess::instance() {
    static PeerProcess* peer = new PeerProcess();
    return *peer;
}

PeerProcess::PeerProcess() {
    int pair[2];
    // Datagrams keep each request whole.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) fail("cannot make the helper's socket");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) fail("cannot start the helper process");
    if (pid_ == 0) {
        close(pair[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl() would cause no signal, so its pid, taken before the
        // fork, is compared here.
        if (getppid() != parent) _exit(0);
        serve(pair[1]);
    }
    // Without this close, the parent would itself hold the helper's end open, and a dead helper
    // would mean an endless wait in ask() instead of an error.
    close(pair[1]);
    requests_.reset(pair[0]);
    atexit(end);
}

void PeerProcess::end() {
    PeerProcess& self = instance();
    self.requests_.reset();
    // The kill comes first, so that waitpid() does not wait on a helper still busy, say in a
    // blocking connect.
    kill(self.pid_, SIGKILL);
    waitpid(self.pid_, nullptr, 0);
}

int PeerProcess::ask(char op, const std::string& path, int* fds, int count) {
    std::string request = op + path;
    if (request.size() > kMaxRequest) return 0;
    ssize_t n;
    do {
        n = send(requests_.get(), request.data(), request.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(request.size())) fail("the helper process is gone");
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    do {
        n = recvmsg(requests_.get(), &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n != 1) fail("the helper process is gone");
    int got = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const int received = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < received; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + size_t(i) * sizeof(int), sizeof fd);
            if (got < count) {
                fds[got++] = fd;
            } else {
                close(fd);
            }
        }
    }
    return got;
}

binder_host::UniqueFd PeerProcess::connect(const std::string& path) {
    int fd = -1;
    return binder_host::UniqueFd(ask('c', path, &fd, 1) == 1 ? fd : -1);
}

bool PeerProcess::socketPair(binder_host::UniqueFd* one, binder_host::UniqueFd* other) {
    int fds[2] = {-1, -1};
    const int got = ask('p', {}, fds, 2);
    one->reset(fds[0]);
    other->reset(fds[1]);
    return got == 2;
}

}  // namespace pelk_fuzz
