// A client's calls as a service reads them from a data socket. After a proper hello
// and a data socket handed over, the input is a program of frames sent on that socket:
// header fields, parcel data (with the interface token put first when chosen), a call
// chain naming the client (when chosen) and binder tables of any entries, up to three
// descriptors (socket pairs, or memfds shaped as the socket's shared region), parcel
// bytes on the socket or in that region, sizes honest or not. The client's sockets come from a helper process, so
// that the service sees another process, as the chain must say. After a two-way
// request (while every frame so far had honest sizes) the client waits for the reply
// and, when it asks, acknowledges it.
// Whatever comes, the service answers or ends the session, never the process.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "fuzz_world.h"
#include "peer_process.h"
#include "wire_frames.h"

namespace {

using namespace pelk_fuzz;

constexpr const char* kName = "fuzz.data";
constexpr int kDeadlineMs = 5000;

enum StepFlags : uint8_t {
    kWithToken = 1,    // the echo's interface token goes before the chosen data
    kAcknowledge = 2,  // a reply that asks for an Ack gets one
    kWithChain = 4,    // a call chain naming the client goes before the chosen table
    // The descriptors attached are sealed memfds of the session's region size; the first
    // stays mapped here, as the client's side of the socket's region.
    kRegionFds = 8,
    // The data (token first when chosen) go into that region, and the frame carries their
    // span with the flag that says so.
    kBytesInRegion = 16,
};

// The session's region: both sides accept 1 MiB (the hello's maximum, the default).
constexpr size_t kRegionSize = 1u << 20;

struct Step {
    uint8_t flags = kWithToken | kAcknowledge | kWithChain;
    FrameChoice frame;
};

Step request(uint32_t code, std::vector<uint8_t> data = {}, std::vector<uint8_t> table = {},
             uint16_t objects = 0) {
    Step s;
    s.frame.header.kind = wire::kTransact;
    s.frame.header.code = code;
    s.frame.header.handle = kRootHandle;
    s.frame.header.objectCount = objects;
    s.frame.data = std::move(data);
    s.frame.table = std::move(table);
    return s;
}

// A request of the runtime's own (ping, dump, shell command): arguments, no token.
Step reserved(uint32_t code, const std::vector<std::string>& args, uint8_t fds) {
    std::vector<uint8_t> data;
    putInt32(data, int32_t(args.size()));
    for (const std::string& arg : args) putString(data, arg);
    Step s = request(code, data);
    s.flags = kWithChain;
    s.frame.header.fdCount = fds;
    s.frame.attach = fds;
    return s;
}

// The region frame that passes a memfd for the socket's shared region.
Step region() {
    Step s;
    s.flags = kRegionFds;
    s.frame.header.kind = wire::kRegion;
    s.frame.header.fdCount = 1;
    s.frame.attach = 1;
    return s;
}

Step inRegion(Step s) {
    s.flags |= kBytesInRegion;
    return s;
}

// A memfd shaped as the socket's region, mapped at `*mapped` when that is still null.
UniqueFd regionFd(uint8_t** mapped) {
    UniqueFd fd(memfd_create("fuzz-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid() || ftruncate(fd.get(), off_t(kRegionSize)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        fail("cannot make a memfd for the shared region");
    }
    if (*mapped == nullptr) {
        void* at = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (at == MAP_FAILED) fail("cannot map the shared region");
        *mapped = static_cast<uint8_t*>(at);
    }
    return fd;
}

// Puts the frame's data into `region` and the span that names them in their place.
void moveToRegion(FrameChoice& c, uint8_t* region) {
    const size_t length = std::min(c.data.size(), kRegionSize);
    if (region && length) std::memcpy(region, c.data.data(), length);
    const wire::RegionSpan span{0, uint32_t(length)};
    c.data.assign(reinterpret_cast<const uint8_t*>(&span), reinterpret_cast<const uint8_t*>(&span) + sizeof span);
    c.header.flags |= wire::kDataInRegion;
}

Seed program(const char* name, const std::vector<Step>& steps) {
    InputWriter out;
    for (const Step& s : steps) {
        out.put(s.flags);
        writeFrameChoice(out, s.frame);
    }
    return {name, out.data()};
}

std::vector<Seed> seeds() {
    std::vector<uint8_t> words;
    putInt32(words, 7);
    putByteArray(words, {1, 2, 3});
    std::vector<uint8_t> oneBinder;
    putBinder(oneBinder, 0);
    putInt32(oneBinder, 5);
    std::vector<uint8_t> twoBinders;
    putBinder(twoBinders, 0);
    putBinder(twoBinders, 1);
    const auto ours = objectEntry(wire::kSenderObject, 5, "pelk.fuzz.IPeer");
    const auto theirs = objectEntry(wire::kReceiverObject, kRootHandle);
    std::string otherSession(8, '\0');
    otherSession[0] = 9;
    const auto elsewhere = objectEntry(wire::kReceiverObjectElsewhere, kRootHandle, otherSession);
    auto both = ours;
    both.insert(both.end(), theirs.begin(), theirs.end());
    Step oneway = request(1, words);
    oneway.frame.header.txnFlags = 1;
    Step cutShort = request(1, words);
    cutShort.frame.honestSizes = false;
    cutShort.frame.header.size = 12;
    cutShort.frame.header.dataSize = 8;
    return {
            program("ping", {reserved(kPingCode, {}, 0)}),
            program("echo-words", {request(1, words)}),
            program("echo-our-binder", {request(1, oneBinder, ours, 1)}),
            program("echo-their-binder", {request(1, oneBinder, theirs, 1)}),
            program("echo-both-binders", {request(1, twoBinders, both, 2), request(1, words)}),
            program("echo-elsewhere", {request(1, oneBinder, elsewhere, 1)}),
            program("error-status", {request(2, words)}),
            program("one-way-then-call", {oneway, request(1, words)}),
            program("dump", {reserved(kDumpCode, {"-a"}, 1)}),
            program("shell-command", {reserved(kShellCode, {"stats", "reset"}, 3)}),
            program("cut-short", {cutShort}),
            program("region-call", {region(), inRegion(request(1, words)), request(1, words)}),
            program("region-twice", {region(), region(), inRegion(request(1, words))}),
            program("region-missing", {inRegion(request(1, words))}),
            program("region-one-way", {region(), inRegion(oneway), request(1, words)}),
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeSeedsIfAsked(seeds());
    PeerProcess::instance();  // forked before the runtime starts its threads
    publishEcho(kName);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(data, size);
    UniqueFd control = connectTo(kName, kDeadlineMs);
    UniqueFd calls, served;
    if (!control.valid() || !PeerProcess::instance().socketPair(&calls, &served)) {
        fail("cannot open a session with the echo service");
    }
    wire::FrameHeader add{};
    add.kind = wire::kAddConnection;
    add.fdCount = 1;
    bool open = sendAll(control.get(), hello()) &&
                sendAll(control.get(), frame(add, {}), {served.get()});
    served.reset();
    std::vector<UniqueFd> kept;
    uint8_t* region = nullptr;
    bool framed = true;
    while (open && !in.empty()) {
        const uint8_t flags = in.take<uint8_t>();
        FrameChoice c = readFrameChoice(in);
        if (flags & kWithToken) {
            std::vector<uint8_t> withToken;
            putString(withToken, kEchoDescriptor);
            withToken.insert(withToken.end(), c.data.begin(), c.data.end());
            c.data = std::move(withToken);
        }
        if (flags & kWithChain) {
            std::vector<uint8_t> withChain = chainOf(uint32_t(PeerProcess::instance().pid()));
            withChain.insert(withChain.end(), c.table.begin(), c.table.end());
            c.table = std::move(withChain);
        }
        if (flags & kBytesInRegion) moveToRegion(c, region);
        std::vector<int> passed;
        for (int i = 0; i < c.attach; ++i) {
            if (flags & kRegionFds) {
                kept.push_back(regionFd(&region));
                passed.push_back(kept.back().get());
                continue;
            }
            UniqueFd mine, theirs;
            if (!PeerProcess::instance().socketPair(&mine, &theirs)) break;
            passed.push_back(theirs.get());
            kept.push_back(std::move(mine));
            kept.push_back(std::move(theirs));
        }
        open = sendAll(calls.get(), frameBytes(c), passed);
        // After a frame whose sizes lie, the service reads later frames into it.
        framed = framed && c.honestSizes;
        const bool answered = framed && c.header.kind == wire::kTransact &&
                              (c.header.txnFlags & 1) == 0 && c.header.fdCount == passed.size();
        if (!open || !answered) continue;
        wire::FrameHeader reply;
        std::vector<uint8_t> body;
        // No reply means the session ended, which is the service's answer to bad input.
        open = readFrame(calls.get(), &reply, &body, Clock::now() + std::chrono::milliseconds(kDeadlineMs));
        if (open && (flags & kAcknowledge) && (reply.flags & wire::kAckWanted)) {
            wire::FrameHeader ack{};
            ack.kind = wire::kAck;
            ack.ackToken = reply.ackToken;
            open = sendAll(control.get(), frame(ack, {}));
        }
    }
    calls.reset();
    if (region) munmap(region, kRegionSize);
    if (!finish(control.get(), Clock::now() + std::chrono::milliseconds(kDeadlineMs))) {
        fail("the service kept the session after the client hung up");
    }
    return 0;
}
