// A session: this process's link to one other process, over one control socket and any
// number of data sockets.
//
// Data sockets carry calls. Each is started from one side, the initiator: that side
// sends requests on it and waits for the reply on the same socket; the other side
// serves it from its thread pool. A thread waiting for a reply also serves requests
// that arrive on its socket meanwhile: the peer's thread that handles our call calling
// back into us, which is how nested calls find the waiting thread. A nested call for a
// thread of the chain that reads another session's socket is handed off to it along the
// chain (hand_off.cpp), with a socket of its own. The control socket
// carries the hello, new data sockets, reference releases and acknowledgements; the
// runtime's event thread reads it (the client's own thread reads the publisher's hello,
// before the event thread takes over).
//
// References travel as handles that the exporting side assigns; the session's
// HandleTable keeps both directions (handle_table.h).
//
// Safe to call from any thread, except where a member names its thread: readControl
// and finish on the event thread, receiveHello before the session is adopted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binder.h"
#include "byte_buffer.h"
#include "call_chain.h"
#include "connections.h"
#include "control_writer.h"
#include "frame_io.h"
#include "handle_table.h"
#include "hello_gate.h"
#include "promotions.h"
#include "ref.h"
#include "result.h"
#include "thread_safety.h"
#include "unique_fd.h"

namespace binder_host {

struct ABpBinder;

class Session : public std::enable_shared_from_this<Session> {
public:
    // `id` names the session to both processes: the publishing side draws it, the
    // other side learns it from the hello (pass 0).
    Session(UniqueFd control, pid_t peerPid, uid_t peerUid, uint64_t id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pid_t peerPid() const { return peerPid_; }
    uid_t peerUid() const { return peerUid_; }
    [[nodiscard]] int controlFd() const { return control_.get(); }
    [[nodiscard]] uint64_t id() const { return id_.load(std::memory_order_acquire); }
    [[nodiscard]] bool dead() const { return dead_.load(std::memory_order_acquire); }
    // True once the peer has closed its end of the control socket (it exited or was
    // killed), even before the event thread has read the hang-up and ended the session.
    [[nodiscard]] bool peerHungUp() const;

    // The hello: ours, with our root object when we publish one; the peer's, checked.
    [[nodiscard]] Result sendHello(AIBinder* root);
    // On the client: reads and checks the peer's hello, waiting up to `timeoutMs`, and
    // sets `*root` to the peer's root object.
    [[nodiscard]] Result receiveHello(int timeoutMs, StrongRef* root);

    // Sends a transaction to the peer's object `handle` and waits for its reply, serving
    // nested calls meanwhile. `in` must stay alive until this returns; `target` is the
    // proxy the call goes through, named to introspection and tracing.
    [[nodiscard]] binder_status_t transact(uint64_t handle, transaction_code_t code,
                                           const AParcel& in, AParcel** out, binder_flags_t flags,
                                           const int* fds, int fdCount, const AIBinder* target);

    // Serves one request on a socket the peer started. With `mayIdle`, a socket that
    // stays quiet for its receive timeout gives kIdle instead.
    enum class Served { kCall, kIdle, kEnded };
    [[nodiscard]] Served serveOne(Connection* connection, bool mayIdle);

    // Reads what the control socket has, on the event thread. False when the session
    // has ended and should be finished.
    [[nodiscard]] bool readControl();

    // Ends the session: no call can start, every blocked read wakes. Any thread, any
    // number of times; `why`, when it has a reason (a protocol violation), is reported
    // once.
    void breakOff(const Result& why = {});
    // breakOff for a failed step: a protocol violation when it has a reason, the end of
    // the session without one. False, for the caller to return.
    bool endFor(const Result& failure);
    // After the end, on the event thread: gives up everything the peer held and returns
    // the proxies whose death recipients must run (each with a strong reference).
    [[nodiscard]] std::vector<StrongRef> finish();
    // Sockets that the thread pool watches, for the runtime to stop watching.
    std::vector<uint64_t> watchIds();

    // A proxy's last strong reference went: the peer is told with the next batch.
    void proxyGone(ABpBinder* proxy);
    // A proxy is down to one strong reference, perhaps the session's own: if so, the
    // next batch gives it up unless somebody takes the proxy again meanwhile.
    void proxyMayBeUnused(ABpBinder* proxy);
    // Gives up the unused proxies nobody took again, and sends the releases waiting
    // for their batch; on the event thread.
    void flushReleases();

    // Weak references to the peer's objects (session_weak.cpp). A weak reference to
    // the peer's `handle` was made or deleted here; the caller of the first holds a
    // strong reference to the object.
    void weakReferenceMade(uint64_t handle);
    void weakReferenceGone(uint64_t handle);
    // A strong reference to the peer's object `handle`, held here only weakly: the
    // live proxy, else one the peer grants while the object lives there, else empty
    // (also once the session has ended). May wait for the peer's event thread, never
    // for its pool; on this process's event thread it does not wait, and gives empty.
    StrongRef promote(uint64_t handle, std::string_view descriptor, int32_t stability);

private:
    // The size of each data socket's shared region with this peer; 0 before its hello.
    [[nodiscard]] size_t regionSize() const { return regionSize_.load(std::memory_order_relaxed); }
    Connection* acquireConnection();
    void releaseConnection(Connection* connection);

    // Our object `handle` of our other session `sessionId` with the same peer process.
    [[nodiscard]] StrongRef findExportElsewhere(uint64_t sessionId, uint64_t handle);
    [[nodiscard]] StrongRef importProxy(uint64_t handle, std::string_view descriptor, int32_t stability);
    // Builds the binder table of `parcel` into `table`; objects of the peer are held in
    // `held` when the parcel will not outlive the send (a reply, a one-way call).
    // Fails with STATUS_FAILED_TRANSACTION when the parcel cannot go out, and with
    // STATUS_DEAD_OBJECT once the session has ended.
    [[nodiscard]] Result encodeTable(const AParcel& parcel, std::vector<uint8_t>& table,
                                     std::vector<StrongRef>* held);
    // Turns a received binder table into the parcel's binders. A malformed table fails
    // with the violation as its reason; the end of the session fails without one.
    [[nodiscard]] Result decodeTable(Frame& frame);
    // Keeps `held` until the peer acknowledges the frame; the token, or 0 once ended.
    [[nodiscard]] uint64_t holdUntilAck(std::vector<StrongRef> held);

    // The two halves of a call: the request goes out on `c`, then its reply comes
    // back there, with any calls the peer makes back into us meanwhile served.
    [[nodiscard]] binder_status_t sendRequest(Connection& c, const CallChain& chain, uint64_t handle,
                                transaction_code_t code, const AParcel& in, binder_flags_t flags,
                                const int* fds, int fdCount);
    // Waits in `chain` for the reply on `c`.
    [[nodiscard]] binder_status_t awaitReply(Connection& c, const CallChain& chain, AParcel** out);
    // Serves a request that came on `connection`: for the pool, or (with `waiting`) for
    // the thread that waits in that chain.
    [[nodiscard]] bool handleIncoming(Connection* connection, Frame& frame, const CallChain* waiting);
    // `connection` failed (closed, or a fault `why`): the session ends, unless a
    // handed-off socket closed, which loses its call alone.
    void lose(Connection& connection, const Result& why = {});

    // Hand-offs (hand_off.cpp). Starts a nested call for `route`'s target, a thread of
    // the chain in this session's peer that does not read a socket of this session:
    // tells it, along the chain, of a new socket for the call, and gives this side of
    // that socket, or null.
    [[nodiscard]] Connection* handOff(const CallChain& chain, const ChainRoute& route);
    // A hand-off received while waiting in `waiting`: served here, or passed on towards
    // its target. False when it was refused, which ends this session.
    [[nodiscard]] bool receiveHandOff(Frame& frame, const CallChain& waiting);
    // Serves the one request of a handed-off socket whose other end this session's peer
    // made.
    void serveHandedOff(UniqueFd socket, const CallChain& waiting);
    [[nodiscard]] binder_status_t runIncoming(AIBinder* target, Frame& frame, AParcel** reply);
    [[nodiscard]] bool sendReply(Connection* connection, binder_status_t status, std::unique_ptr<AParcel> reply);
    // Sends a control frame without waiting; what the socket does not take now goes
    // with the next batch. False when the session has ended.
    bool sendControl(const wire::FrameHeader& header, const uint8_t* body, const int* fds,
                     int fdCount, const uint8_t* table = nullptr, size_t tableSize = 0);
    // Sends what waits on the control socket; on the event thread, with a batch.
    void drainControl();
    // Handles every whole frame the control socket has brought; false when the session
    // has ended.
    [[nodiscard]] bool handleControlFrames();
    [[nodiscard]] bool handleControlFrame(const wire::FrameHeader& header, const uint8_t* body);
    // The peer's hello, the first frame it sends.
    [[nodiscard]] bool handleHello(const wire::FrameHeader& header, const uint8_t* body);
    [[nodiscard]] bool addConnection(std::vector<UniqueFd>& fds);
    // Tells the peer that a frame which asked for it has been read.
    void sendAck(uint64_t token);
    // On the side that opened it, ends a session through which nothing is held either
    // way any more, so that a binder dropped after a lookup takes its sockets with it on
    // both sides. The hello must have been read.
    void closeIfIdle();
    // The control frames of weak references; false when the session has ended.
    bool handleWeakFrame(const wire::FrameHeader& header);
    // Sends a frame of `kind` per (handle, count), in parts a frame's count can hold.
    void sendCounts(wire::Kind kind, const std::vector<std::pair<uint64_t, uint64_t>>& counts);

    const UniqueFd control_;
    std::atomic<uint64_t> id_;
    const pid_t peerPid_;
    const uid_t peerUid_;
    const bool openedHere_;  // this side connected to the peer's name
    const uint32_t maxReceive_;
    std::atomic<uint32_t> maxSend_{0};
    // Set with maxSend_ at the peer's hello: every frame of a call asks for it.
    std::atomic<size_t> regionSize_{0};
    std::atomic<bool> dead_{false};

    ControlWriter controlOut_;
    // Read by the event thread only.
    ControlReader controlIn_;
    bool helloSeen_ = false;
    StrongRef helloRoot_;  // the root named by the peer's hello, until taken
    std::string helloRefused_;  // why the peer's hello was refused
    // Open once the peer's hello is read: a call handed off from the peer waits for it.
    HelloGate helloGate_;

    Connections connections_;

    HandleTable table_;
    PendingPromotions promotions_;
};

}  // namespace binder_host
