/*
 * Plays a fixed list of message sizes back and forth over a Unix stream socket, with the same list
 * driving both ends. scriptOf derives the list from captured messages, and connect sends it ahead
 * of the traffic as a count followed by the sizes, in host byte order. From then on even steps go
 * from client to service and odd steps come back, so exchange and serveConnection stay in step
 * only because they walk equal lists in opposite roles. The payload is filler that neither end
 * inspects.
 */
#include "raw_pingpong.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace bench {
namespace {

constexpr uint32_t kMaxSteps = 64;
constexpr uint32_t kMaxMessage = 64u << 20;

bool unixAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating zero: where sun_path holds 108 bytes, 107 characters
    // fit and 108 are refused.
    if (path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool validScript(const Script& script) {
    // Refusing an empty script is also what lets later code dereference max_element; an even count
    // makes every round end on a reply.
    if (script.empty() || script.size() % 2 != 0 || script.size() > kMaxSteps) return false;
    return std::all_of(script.begin(), script.end(),
                       [](uint32_t n) { return n > 0 && n <= kMaxMessage; });
}

// Runs one connection's script until the client closes it.
void serveConnection(Fd socket) {
    uint32_t count = 0;
    // The count is bounded before it sizes the vector; the sizes themselves can only be judged
    // once they have been read.
    if (!readExact(socket.get(), &count, sizeof count) || count > kMaxSteps) return;
    Script script(count);
    if (!readExact(socket.get(), script.data(), count * sizeof(uint32_t)) || !validScript(script)) {
        return;
    }
    // One buffer serves every step, so it takes the largest size: 112 bytes for 112/48. A request
    // overwrites the filler, and the reply sends back whatever then lies there.
    std::vector<uint8_t> buffer(*std::max_element(script.begin(), script.end()), 0xa5);
    for (;;) {
        for (size_t i = 0; i < script.size(); ++i) {
            bool ok = i % 2 == 0 ? readExact(socket.get(), buffer.data(), script[i])
                                 : writeAll(socket.get(), buffer.data(), script[i]);
            if (!ok) return;
        }
    }
}

}  // namespace

Script scriptOf(const std::vector<WireMessage>& messages, std::string* why) {
    Script script;
    for (size_t i = 0; i < messages.size(); ++i) {
        const WireMessage& m = messages[i];
        if (m.fd != messages[0].fd) {
            *why = "the call used more than one socket";
            return {};
        }
        if (m.sent != (i % 2 == 0)) {
            *why = "the call did not alternate from a send to a receive";
            return {};
        }
        script.push_back(uint32_t(m.bytes));
    }
    // Catches what the loop lets through, such as an empty capture or a lone send with no reply.
    if (!validScript(script)) {
        *why = "the call's messages do not form a request and its reply";
        return {};
    }
    return script;
}

std::string describe(const Script& script) {
    std::string text;
    for (uint32_t n : script) {
        if (!text.empty()) text += '/';
        text += std::to_string(n);
    }
    return text;
}

// buffer_ is sized from the member script_, since the parameter has been moved from by then; this
// relies on script_ being declared before buffer_. The script must not be empty, which connect
// checks first.
RawClient::RawClient(Fd socket, Script script)
    : socket_(std::move(socket)),
      script_(std::move(script)),
      buffer_(*std::max_element(script_.begin(), script_.end()), 0x5a) {}

std::unique_ptr<RawClient> RawClient::connect(const std::string& path, const Script& script) {
    sockaddr_un address;
    if (!validScript(script) || !unixAddress(path, &address)) return nullptr;
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid() ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return nullptr;
    }
    uint32_t count = uint32_t(script.size());
    if (!writeAll(socket.get(), &count, sizeof count) ||
        !writeAll(socket.get(), script.data(), count * sizeof(uint32_t))) {
        return nullptr;
    }
    return std::unique_ptr<RawClient>(new RawClient(std::move(socket), script));
}

// After a false return a message may be half transferred, which leaves the two ends out of step,
// so the connection cannot be used for another call.
bool RawClient::exchange() {
    for (size_t i = 0; i < script_.size(); ++i) {
        bool ok = i % 2 == 0 ? writeAll(socket_.get(), buffer_.data(), script_[i])
                             : readExact(socket_.get(), buffer_.data(), script_[i]);
        if (!ok) return false;
    }
    return true;
}

int serveRaw(const std::string& path, int readyFd) {
    sockaddr_un address;
    if (!unixAddress(path, &address)) return 1;
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 64) != 0) {
        fprintf(stderr, "pelk_bench: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    // Sent only after listen succeeds, because from then on a client's connect can queue even
    // before accept runs.
    const char ready = 1;
    if (!writeAll(readyFd, &ready, 1)) return 1;
    ::close(readyFd);
    for (;;) {
        int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern a single attempt and leave the listener usable; any other ends
            // the service.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            fprintf(stderr, "pelk_bench: accept on %s: %s\n", path.c_str(), strerror(errno));
            return 1;
        }
        // The thread owns the descriptor and closes it when serveConnection returns, so nobody has
        // to join it.
        std::thread(serveConnection, Fd(fd)).detach();
    }
}

}  // namespace bench
