// Hand-offs: a nested call reaches the thread that waits in its chain even when that
// thread waits on a socket of another session, or of another process.
//
// A waiting thread reads only its own socket, and only the process at the other end
// writes there: the thread that serves the waiting thread's call. So the caller makes a
// socket pair for the nested call and sends one end along the chain, each waiting
// thread passing it to the one it serves, until it reaches the target; the target reads
// the request from it, serves it and replies there, then goes back to waiting. The
// request itself goes straight from caller to target, so the target sees the caller's
// identity and objects as on any other call; the kernel vouches for who made the
// socket, and the session that the hand-off names must be with that very process.
#include <sys/socket.h>

#include <cstring>

#include "call_chain.h"
#include "call_frames.h"
#include "runtime.h"
#include "session.h"

namespace binder_host {
namespace {

using wire::FrameHeader;

// A hand-off's body: the chain's id and the one link it is for.
std::vector<uint8_t> handOffBody(const ChainId& id, const ChainLink& target) {
    CallChain one;
    one.id = id;
    one.append(target);
    std::vector<uint8_t> body(one.encodedSize());
    one.encode(body.data());
    return body;
}

}  // namespace

Connection* Session::handOff(const CallChain& chain, const ChainRoute& route) {
    const Serving* serving = route.via;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    std::vector<uint8_t> body = handOffBody(chain.id, route.target);
    FrameHeader h{};
    h.kind = wire::kHandOff;
    h.handle = id();
    h.fdCount = 1;
    h.size = uint32_t(body.size());
    int fd = theirs.get();
    // Sent before the request, which the target reads only once it has the socket.
    if (!sendFrame(serving->connection->fd.get(), h, nullptr, body.data(), body.size(), &fd, 1).ok()) {
        serving->session->lose(*serving->connection);
        return nullptr;
    }
    Connection* connection = connections_.add(std::move(mine));
    if (connection) connection->handedOff = true;
    return connection;
}

bool Session::receiveHandOff(Frame& frame, const CallChain& waiting) {
    CallChain one;
    Result why = takeChain(frame.parcel->data, 0, &one);
    if (why.ok() && (frame.header.dataSize != 0 || frame.header.objectCount != 0 || one.depth != 1 ||
                     frame.fds.size() != 1)) {
        why = Result::violation("a malformed hand-off");
    }
    ChainRoute route;
    route.kind = ChainRoute::kForged;
    if (why.ok()) route = routeHandOff(one.id, one.links[0], waiting);
    if (route.kind == ChainRoute::kForged) {
        breakOff(why.ok() ? Result::violation("a hand-off naming a thread that does not wait in its chain")
                          : why);
        return false;
    }
    if (route.kind == ChainRoute::kHandOff) {
        // Towards the target, whose thread reads the socket that `via` came on.
        std::vector<uint8_t> body = handOffBody(one.id, one.links[0]);
        int fd = frame.fds[0].get();
        if (!sendFrame(route.via->connection->fd.get(), frame.header, nullptr, body.data(),
                       body.size(), &fd, 1)
                     .ok()) {
            route.via->session->lose(*route.via->connection);
        }
        return true;
    }
    ucred maker{};
    socklen_t length = sizeof maker;
    std::shared_ptr<Session> caller = Runtime::instance().findSession(frame.header.handle);
    if (getsockopt(frame.fds[0].get(), SOL_SOCKET, SO_PEERCRED, &maker, &length) != 0 || !caller ||
        caller->peerPid() != maker.pid || caller->peerUid() != maker.uid) {
        breakOff(Result::violation("a hand-off of a socket from a process its session does not name"));
        return false;
    }
    caller->serveHandedOff(std::move(frame.fds[0]), waiting);
    return true;
}

void Session::serveHandedOff(UniqueFd socket, const CallChain& waiting) {
    // A peer that has only just connected may hand a call over before the event thread
    // has read its hello; the answer waits for the peer's limits.
    if (!helloGate_.wait()) return;
    Connection* connection = connections_.add(std::move(socket));
    if (connection == nullptr) return;
    connection->handedOff = true;
    Frame frame;
    frame.parcel = std::make_unique<AParcel>();
    Result why;
    ReadResult read = readCallFrame(*connection, maxReceive_, regionSize(), frame, &why, false);
    if (read == ReadResult::kMalformed) {
        breakOff(why);
    } else if (read == ReadResult::kOk && frame.header.kind != wire::kTransact) {
        breakOff(Result::violation("a frame other than a request on a handed-off socket"));
    } else if (read == ReadResult::kOk) {
        // A failure ends the caller's session, not the one this thread waits on.
        (void)handleIncoming(connection, frame, &waiting);
    }
    connections_.drop(connection);
}

}  // namespace binder_host
