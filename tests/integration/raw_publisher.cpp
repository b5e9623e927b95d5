/*
 * Takes a name's lock file, binds and listens on the socket beside it, and builds hello frames
 * byte by byte. The publisher owns both descriptors from publish() until it is destroyed, and
 * accept() waits on that one listening socket. The two free functions touch no socket:
 * publisherHello() lays out a body and passes it to frameBytes(), and sending the result is up to
 * the caller.
 */
#include "raw_publisher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "raw_peer.h"

namespace pelk_it {

std::unique_ptr<RawPublisher> RawPublisher::publish(const std::string& serviceDir,
                                                    const std::string& name) {
    const std::string path = serviceDir + "/" + socketFileName(name);
    Fd lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    struct flock whole{};  // a write lock on the whole file, as a publisher holds it
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait, so a name that is already locked fails here at once. The lock
    // belongs to the open file description, so it lasts only while this descriptor stays open.
    if (!lock.valid() || fcntl(lock.get(), F_OFD_SETLK, &whole) != 0) {
        ADD_FAILURE() << "cannot hold " << path << ".lock: " << strerror(errno);
        return nullptr;
    }
    sockaddr_un address;
    if (!socketAddress(path, &address)) return nullptr;
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A socket file left behind would make bind fail with EADDRINUSE. It is removed only once the
    // lock is held, so a live lock holder keeps its socket.
    unlink(path.c_str());
    if (!socket.valid() ||
        bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket.get(), 16) != 0) {
        ADD_FAILURE() << "cannot listen on " << path << ": " << strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<RawPublisher>(new RawPublisher(std::move(socket), std::move(lock), path));
}

RawPublisher::RawPublisher(Fd socket, Fd lock, std::string path)
    : socket_(std::move(socket)), lock_(std::move(lock)), path_(std::move(path)) {}

RawPublisher::~RawPublisher() {
    unlink(path_.c_str());
    unlink((path_ + ".lock").c_str());
}

Fd RawPublisher::accept(Clock::time_point deadline) {
    // The cast truncates: with 0.9 ms left the count is 0, which is reported as a timeout without
    // polling.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{socket_.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
        ADD_FAILURE() << "no client connected to " << path_;
        return Fd();
    }
    return Fd(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

std::vector<uint8_t> frameBytes(const wire::FrameHeader& header, const std::vector<uint8_t>& body) {
    const auto* head = reinterpret_cast<const uint8_t*>(&header);
    std::vector<uint8_t> bytes(sizeof header + body.size());
    std::copy(head, head + sizeof header, bytes.begin());
    std::copy(body.begin(), body.end(), bytes.begin() + sizeof header);
    return bytes;
}

std::vector<uint8_t> publisherHello(const std::string& descriptor) {
    wire::HelloData hello{wire::kMagic, 0, 1};
    wire::ObjectEntry root{};
    root.kind = wire::kSenderObject;
    root.descriptorLength = uint16_t(descriptor.size());
    root.handle = 1;
    // Zero-filled, so any padding after the descriptor goes out as zeros.
    std::vector<uint8_t> body(sizeof hello + sizeof root + wire::pad8(uint32_t(descriptor.size())), 0);
    memcpy(body.data(), &hello, sizeof hello);
    memcpy(body.data() + sizeof hello, &root, sizeof root);
    memcpy(body.data() + sizeof hello + sizeof root, descriptor.data(), descriptor.size());
    // The second size counts only what follows HelloData: the object entry and the padded
    // descriptor.
    wire::FrameHeader h = frameHeader(wire::kHello, sizeof hello, uint32_t(body.size() - sizeof hello));
    h.code = wire::kProtocolVersion;
    h.txnFlags = 1024 * 1024;
    h.objectCount = 1;
    return frameBytes(h, body);
}

}  // namespace pelk_it
