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
        ++dropped;
    }
    links[depth++] = link;
}

void CallChain::encode(uint8_t* out) const {
    wire::ChainHead head{id.originPid, id.originTid, id.serial, depth, dropped};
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
    if (head.depth > wire::kMaxChainDepth || head.dropped > UINT32_MAX - wire::kMaxChainDepth ||
        size - sizeof head < head.depth * sizeof(wire::ChainLink)) {
        return 0;
    }
    id = ChainId{head.originPid, head.originTid, head.serial};
    depth = head.depth;
    dropped = head.dropped;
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

Result takeChain(ByteBuffer& body, size_t dataSize, CallChain* chain) {
    const size_t size = body.size() > dataSize ? body.size() - dataSize : 0;
    const size_t used = chain->decode(body.data() + dataSize, size);
    if (used == 0) return Result::violation("a malformed call chain");
    body.erase(body.begin() + ptrdiff_t(dataSize), body.begin() + ptrdiff_t(dataSize + used));
    return {};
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

namespace {

bool sameLink(const ChainLink& a, const ChainLink& b) {
    return a.pid == b.pid && a.token == b.token;
}

// The request this thread serves whose sender is link `at` (counted from the chain's
// very start), or null.
const Serving* servingFrom(uint64_t at) {
    for (auto it = tServing.rbegin(); it != tServing.rend(); ++it) {
        const CallChain& c = *it->chain;
        if (c.depth > 0 && uint64_t(c.dropped) + c.depth - 1 == at) return &*it;
    }
    return nullptr;
}

// The road to link `k` of `chain`, whose innermost link is this thread's.
ChainRoute roadTo(const CallChain& chain, uint32_t k) {
    ChainRoute route;
    route.target = chain.links[k];
    if (sameLink(chain.links[k + 1], selfLink())) {
        // It waits for this very thread, on the socket of the request it sent.
        route.via = servingFrom(uint64_t(chain.dropped) + k);
        route.kind = ChainRoute::kDirect;
    } else {
        route.via = innermostServing();
        route.kind = ChainRoute::kHandOff;
    }
    if (route.via == nullptr) route.kind = ChainRoute::kPool;
    return route;
}

}  // namespace

ChainRoute routeCall(const CallChain& chain, pid_t peer, const Session* session) {
    // The innermost link of `peer`: that thread reads the socket of its innermost wait.
    for (uint32_t k = chain.depth > 0 ? chain.depth - 1 : 0; k-- > 0;) {
        if (chain.links[k].pid != peer) continue;
        ChainRoute route = roadTo(chain, k);
        // A request names objects of its own session: on another session's socket the
        // thread is told of it by a hand-off instead.
        if (route.kind == ChainRoute::kDirect && route.via->session != session) {
            route.kind = ChainRoute::kHandOff;
        }
        return route;
    }
    return ChainRoute{};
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

Result checkServedByPool(const CallChain& chain, pid_t sender, bool oneway) {
    if (oneway) return {};
    if (chain.depth == 0 || chain.links[chain.depth - 1].pid != sender) {
        return Result::violation("a call whose chain does not end with its sender");
    }
    if (chain.nearest(selfLink().pid) != nullptr) {
        return Result::violation("a call naming a thread of this process that does not wait for it");
    }
    return {};
}

Result checkServedWhileWaiting(const CallChain& chain, const CallChain& waiting,
                               pid_t sender, bool oneway) {
    if (!oneway && (chain.depth == 0 || chain.links[chain.depth - 1].pid != sender)) {
        return Result::violation("a call whose chain does not end with its sender");
    }
    const ChainLink self = selfLink();
    const ChainLink* mine = chain.nearest(self.pid);
    if (chain.id != waiting.id) {
        return Result::violation("a nested call of a chain that its thread does not wait in");
    }
    if (mine == nullptr || mine->token != self.token) {
        return Result::violation("a nested call naming a thread that does not wait in its chain");
    }
    return {};
}

ChainRoute routeHandOff(const ChainId& id, const ChainLink& target, const CallChain& waiting) {
    ChainRoute forged;
    forged.kind = ChainRoute::kForged;
    if (id != waiting.id || waiting.depth == 0) return forged;
    if (sameLink(target, selfLink())) {
        ChainRoute here;
        here.kind = ChainRoute::kHere;
        return here;
    }
    for (uint32_t k = waiting.depth - 1; k-- > 0;) {
        if (!sameLink(waiting.links[k], target)) continue;
        ChainRoute route = roadTo(waiting, k);
        // Passed on as a hand-off whichever socket leads there.
        if (route.kind == ChainRoute::kDirect) route.kind = ChainRoute::kHandOff;
        return route.kind == ChainRoute::kPool ? forged : route;
    }
    return forged;
}

}  // namespace binder_host
