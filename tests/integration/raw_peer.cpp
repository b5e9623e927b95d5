/*
 * Builds and takes apart protocol frames by hand: a fixed header, then as many body bytes as its
 * size field says. A test connects, which gives the control socket, exchanges hellos over it and
 * can then hand over further sockets for calls. Outgoing frames are not checked for consistency,
 * so header and body may disagree on purpose, while incoming ones are checked for length before
 * anything is copied out of them.
 */
#include "raw_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pelk_it {
namespace {

// The deadline covers the whole read, not each piece, so a peer that sends byte by byte cannot
// stretch it.
bool readExactly(int fd, uint8_t* into, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        // The cast drops fractions, so less than 1 ms left counts as expired. Testing this first
        // also keeps a negative timeout away from poll, which would wait without limit.
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
        ssize_t n = recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

// size covers both parts: 8 data bytes and a table of 16 give size 24 and dataSize 8. The other
// fields start at zero for the caller to fill in.
wire::FrameHeader frameHeader(wire::Kind kind, uint32_t data, uint32_t table) {
    wire::FrameHeader h{};
    h.kind = kind;
    h.dataSize = data;
    h.size = data + table;
    return h;
}

std::vector<uint8_t> RawChain::bytes() const {
    wire::ChainHead h = head;
    // The depth comes from the links, whatever head.depth says; the change is made on a copy, so
    // head stays as it was.
    h.depth = uint32_t(links.size());
    std::vector<uint8_t> out(sizeof h + links.size() * sizeof(wire::ChainLink));
    memcpy(out.data(), &h, sizeof h);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!links.empty()) memcpy(out.data() + sizeof h, links.data(), links.size() * sizeof links[0]);
    return out;
}

bool RawChain::read(const std::vector<uint8_t>& body, size_t at) {
    if (body.size() < at + sizeof head) return false;
    memcpy(&head, body.data() + at, sizeof head);
    // The depth comes from the peer, so it is held to the limit before it is used for a size or a
    // resize. On false, head has already been overwritten while links keeps its old content.
    if (head.depth > wire::kMaxChainDepth ||
        body.size() < at + sizeof head + head.depth * sizeof(wire::ChainLink)) {
        return false;
    }
    links.resize(head.depth);
    if (head.depth) {
        memcpy(links.data(), body.data() + at + sizeof head, head.depth * sizeof(wire::ChainLink));
    }
    return true;
}

RawChain ownChain() {
    RawChain chain;
    chain.head.originPid = uint32_t(getpid());
    chain.head.originTid = 1;
    chain.head.serial = 1;
    // head.depth is left alone here; bytes() writes it as 1, the number of links.
    chain.links.push_back(wire::ChainLink{uint32_t(getpid()), 0, 0x5eed});
    return chain;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // Equality is too long as well, because the terminating zero needs a place: an array of 108
    // takes 107 characters.
    if (path.size() >= sizeof address->sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
        return false;
    }
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::unique_ptr<RawPeer> RawPeer::connect(const std::string& serviceDir, const std::string& name) {
    const std::string path = serviceDir + "/" + socketFileName(name);
    sockaddr_un address;
    if (!socketAddress(path, &address)) return nullptr;
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid() ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect(" << path << "): " << strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<RawPeer>(new RawPeer(std::move(socket)));
}

bool RawPeer::readHello(Clock::time_point deadline) {
    wire::FrameHeader h{};
    std::vector<uint8_t> body;
    if (!readFrame(control(), &h, &body, deadline)) {
        ADD_FAILURE() << "no hello from the publisher";
        return false;
    }
    uint32_t magic = 0;
    wire::ObjectEntry root{};
    // These length checks must come before the copies below: they make sure that the magic and the
    // object entry right after the data both lie inside the body.
    if (h.kind != wire::kHello || h.code != wire::kProtocolVersion || h.dataSize < 8 ||
        h.objectCount != 1 || body.size() < h.dataSize + sizeof root) {
        ADD_FAILURE() << "not a hello with one object: kind " << h.kind << ", version " << h.code;
        return false;
    }
    memcpy(&magic, body.data(), sizeof magic);
    memcpy(&root, body.data() + h.dataSize, sizeof root);
    wire::HelloData hello{};
    // A hello with less data than HelloData is still accepted; sessionId then keeps its initial
    // value.
    if (h.dataSize >= sizeof hello) memcpy(&hello, body.data(), sizeof hello);
    sessionId_ = hello.sessionId;
    // A wrong magic or object kind is reported here without leaving, so the handle is stored even
    // when the result is false.
    EXPECT_EQ(magic, wire::kMagic);
    EXPECT_EQ(root.kind, wire::kSenderObject);
    rootHandle_ = root.handle;
    return magic == wire::kMagic && root.kind == wire::kSenderObject;
}

bool RawPeer::sendHello(uint32_t version, uint32_t magic) {
    wire::FrameHeader h = frameHeader(wire::kHello, 8);
    h.code = version;
    h.txnFlags = 1024 * 1024;
    // Eight data bytes, matching dataSize above: the magic in the first four, zeros in the rest.
    std::vector<uint8_t> body(8, 0);
    memcpy(body.data(), &magic, sizeof magic);
    return send(control(), h, body);
}

bool RawPeer::send(int fd, const wire::FrameHeader& header, const std::vector<uint8_t>& body,
                   const std::vector<int>& fds) {
    // Header and body go out from one buffer, so the descriptors travel with the first bytes of
    // the frame.
    std::vector<uint8_t> bytes(sizeof header);
    memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for four descriptors, so `fds` may hold at most four.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (!fds.empty()) {
        msg.msg_control = control;
        // Cut down to the descriptors really attached. CMSG_SPACE includes the padding after them,
        // while cmsg_len below must not.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and end the
        // test process; this way it is an ordinary error.
        n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(bytes.size())) return true;
    // The rest without descriptors, which went with the first bytes.
    return n > 0 && sendBytes(fd, std::vector<uint8_t>(bytes.begin() + n, bytes.end()));
}

// Sends the bytes just as they are, with no header added, and goes on after partial writes until
// all are taken.
bool RawPeer::sendBytes(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int RawPeer::addConnection() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << strerror(errno);
        return -1;
    }
    // Both ends are owned from here on, so each return closes what was not passed on. After a
    // successful send our copy of theirs closes too, and the publisher closing its end then shows
    // up as the end of mine.
    Fd mine(pair[0]);
    Fd theirs(pair[1]);
    wire::FrameHeader h = frameHeader(wire::kAddConnection);
    h.fdCount = 1;
    if (!send(control(), h, {}, {theirs.get()})) {
        ADD_FAILURE() << "cannot hand a connection over";
        return -1;
    }
    dataSockets_.push_back(std::move(mine));
    return dataSockets_.back().get();
}

bool RawPeer::readFrame(int fd, wire::FrameHeader* header, std::vector<uint8_t>* body,
                        Clock::time_point deadline) {
    if (!readExactly(fd, reinterpret_cast<uint8_t*>(header), sizeof *header, deadline)) {
        return false;
    }
    // Nothing the runtime sends a raw peer comes near this; a bigger size is garbage.
    if (header->size > 64 * 1024) return false;
    // A frame of size 0 has no body, and the read below then succeeds at once.
    body->resize(header->size);
    return readExactly(fd, body->data(), body->size(), deadline);
}

bool RawPeer::endsBy(int fd, Clock::time_point deadline) {
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
        // MSG_DONTWAIT keeps recv from blocking past the deadline should poll's answer no longer
        // hold. Data that arrives is thrown away.
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        // A reset counts as an end too: a peer that closes with unread data can cause one. EINTR
        // and EAGAIN just go round again.
        if (n < 0 && errno != EINTR && errno != EAGAIN) return errno == ECONNRESET;
    }
}

}  // namespace pelk_it
