#include "call_chain.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace binder_host {
namespace {

// What this thread serves, innermost last. Its capacity stays with the thread, so that
// serving allocates nothing in the steady state.
thread_local std::vector<Serving> tServing;

// This process's id, kept so that a call asks the kernel for it only once; a child made
// by fork learns its own.
std::atomic<pid_t> gPid{0};

pid_t processId() {
    pid_t pid = gPid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    static const bool forkWatched = pthread_atfork(nullptr, nullptr, [] { gPid.store(0); }) == 0;
    (void)forkWatched;
    pid = getpid();
    gPid.store(pid, std::memory_order_relaxed);
    return pid;
}

struct ThreadIdentity {
    pid_t pid = 0;  // the process it was drawn in
    uint32_t tid = 0;
    uint64_t token = 0;
    uint64_t chains = 0;  // chains this thread has started

    void refresh() {
        if (pid == processId()) return;
        pid = processId();
        tid = uint32_t(syscall(SYS_gettid));
        token = drawToken();
        chains = 0;
    }

    static uint64_t drawToken() {
        uint64_t token = 0;
        // A token of 0 never names a thread; the entropy pool is ready on any running
        // system, so the loop ends at once.
        while (token == 0) {
            if (getrandom(&token, sizeof token, 0) != ssize_t(sizeof token)) token = 0;
        }
        return token;
    }
};

ThreadIdentity& thisThread() {
    thread_local ThreadIdentity identity;
    identity.refresh();
    return identity;
}

}  // namespace

const ChainLink* CallChain::nearest(pid_t pid) const {
    for (uint32_t i = depth; i > 0; --i) {
        if (links[i - 1].pid == pid) return &links[i - 1];
    }
    return nullptr;
}

void CallChain::append(ChainLink link) {
    if (depth == links.size()) {
        // The innermost links matter most: they are the threads a nested call can reach.
        memmove(&links[0], &links[1], (links.size() - 1) * sizeof links[0]);
        --depth;
    }
    links[depth++] = link;
}

void CallChain::encode(uint8_t* out) const {
    wire::ChainHead head{id.originPid, id.originTid, id.serial, depth, 0};
    memcpy(out, &head, sizeof head);
    out += sizeof head;
    for (uint32_t i = 0; i < depth; ++i) {
        wire::ChainLink link{uint32_t(links[i].pid), 0, links[i].token};
        memcpy(out + i * sizeof link, &link, sizeof link);
    }
}

size_t CallChain::decode(const uint8_t* in, size_t size) {
    wire::ChainHead head;
    if (size < sizeof head) return 0;
    memcpy(&head, in, sizeof head);
    if (head.depth > wire::kMaxChainDepth || head.reserved != 0 ||
        size - sizeof head < head.depth * sizeof(wire::ChainLink)) {
        return 0;
    }
    id = ChainId{head.originPid, head.originTid, head.serial};
    depth = head.depth;
    for (uint32_t i = 0; i < depth; ++i) {
        wire::ChainLink link;
        memcpy(&link, in + sizeof head + i * sizeof link, sizeof link);
        if (link.token == 0 || link.pid == 0 || link.pid > uint32_t(INT32_MAX)) return 0;
        links[i] = ChainLink{pid_t(link.pid), link.token};
    }
    return encodedSize();
}

ChainLink selfLink() {
    ThreadIdentity& self = thisThread();
    return ChainLink{self.pid, self.token};
}

void prependChain(const CallChain& chain, std::vector<uint8_t>& table) {
    const size_t size = chain.encodedSize();
    table.insert(table.begin(), size, 0);
    chain.encode(table.data());
}

const char* takeChain(ByteBuffer& body, size_t dataSize, CallChain* chain) {
    const size_t size = body.size() > dataSize ? body.size() - dataSize : 0;
    const size_t used = chain->decode(body.data() + dataSize, size);
    if (used == 0) return "a malformed call chain";
    body.erase(body.begin() + ptrdiff_t(dataSize), body.begin() + ptrdiff_t(dataSize + used));
    return nullptr;
}

ServingScope::ServingScope(Session* session, Connection* connection, const CallChain* chain,
                           bool active)
    : active_(active) {
    if (active_) tServing.push_back(Serving{session, connection, chain});
}

ServingScope::~ServingScope() {
    if (active_) tServing.pop_back();
}

const Serving* innermostServing() {
    return tServing.empty() ? nullptr : &tServing.back();
}

Connection* servingConnection(const Session* session) {
    for (auto it = tServing.rbegin(); it != tServing.rend(); ++it) {
        if (it->session == session) return it->connection;
    }
    return nullptr;
}

void outgoingChain(CallChain* chain, bool oneway) {
    if (const Serving* serving = innermostServing()) {
        // Copies only the links in use.
        chain->id = serving->chain->id;
        chain->depth = serving->chain->depth;
        memcpy(chain->links.data(), serving->chain->links.data(), chain->depth * sizeof(ChainLink));
    } else {
        ThreadIdentity& self = thisThread();
        chain->id = ChainId{uint32_t(self.pid), self.tid, ++self.chains};
        chain->depth = 0;
    }
    if (!oneway) chain->append(selfLink());
}

const char* checkServedByPool(const CallChain& chain, pid_t sender, bool oneway) {
    if (oneway) return nullptr;
    if (chain.depth == 0 || chain.links[chain.depth - 1].pid != sender) {
        return "a call whose chain does not end with its sender";
    }
    if (chain.nearest(selfLink().pid) != nullptr) {
        return "a call naming a thread of this process that does not wait for it";
    }
    return nullptr;
}

const char* checkServedWhileWaiting(const CallChain& chain, const CallChain& waiting,
                                    pid_t sender, bool oneway) {
    if (!oneway && (chain.depth == 0 || chain.links[chain.depth - 1].pid != sender)) {
        return "a call whose chain does not end with its sender";
    }
    const ChainLink self = selfLink();
    const ChainLink* mine = chain.nearest(self.pid);
    if (chain.id != waiting.id) return "a nested call of a chain that its thread does not wait in";
    if (mine == nullptr || mine->token != self.token) {
        return "a nested call naming a thread that does not wait in its chain";
    }
    return nullptr;
}

HandOffRoute routeHandOff(const ChainId& id, const ChainLink& target, const CallChain& waiting) {
    if (id != waiting.id || waiting.depth == 0) return HandOffRoute::kForged;
    const ChainLink self = selfLink();
    if (target.pid == self.pid && target.token == self.token) return HandOffRoute::kServeHere;
    // Only the links outside this thread's own, innermost one lead further out.
    for (uint32_t i = 0; i + 1 < waiting.depth; ++i) {
        if (waiting.links[i].pid == target.pid && waiting.links[i].token == target.token) {
            return HandOffRoute::kPassOn;
        }
    }
    return HandOffRoute::kForged;
}

}  // namespace binder_host
