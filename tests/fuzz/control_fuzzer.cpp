// A client's control socket as a service reads it. The input is a program: whether the
// client greets with a proper hello, then frames of any kind, header fields and sizes
// as chosen, each with up to three descriptors (sockets). Whatever comes, the service
// ends the session at worst, never the process, and ends it once the client hangs up.

#include "fuzz_world.h"
#include "peer_process.h"
#include "wire_frames.h"

namespace {

using namespace pelk_fuzz;

constexpr const char* kName = "fuzz.control";
constexpr int kDeadlineMs = 5000;

FrameChoice control(uint16_t kind, uint32_t code = 0, uint64_t handle = 0, uint64_t ackToken = 0) {
    FrameChoice c;
    c.header.kind = kind;
    c.header.code = code;
    c.header.handle = handle;
    c.header.ackToken = ackToken;
    return c;
}

Seed program(const char* name, bool greet, const std::vector<FrameChoice>& frames) {
    InputWriter out;
    out.put(uint8_t(greet ? 1 : 0));
    for (const FrameChoice& c : frames) writeFrameChoice(out, c);
    return {name, out.data()};
}

std::vector<Seed> seeds() {
    FrameChoice addConnection = control(wire::kAddConnection);
    addConnection.header.fdCount = 1;
    addConnection.attach = 1;
    FrameChoice oversized = control(wire::kRelease, 1, kRootHandle);
    oversized.honestSizes = false;
    oversized.header.size = 5000;
    return {
            program("hello-only", true, {}),
            program("add-connection", true, {addConnection}),
            program("release-root", true, {control(wire::kRelease, 1, kRootHandle)}),
            program("release-twice", true,
                    {control(wire::kRelease, 1, kRootHandle), control(wire::kRelease, 1, kRootHandle)}),
            program("ack-unknown", true, {control(wire::kAck, 0, 0, 42)}),
            program("no-hello", false, {control(wire::kRelease, 1, kRootHandle)}),
            program("second-hello", true, {control(wire::kHello, wire::kProtocolVersion)}),
            program("oversized-release", true, {oversized}),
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
    UniqueFd fd = connectTo(kName, kDeadlineMs);
    if (!fd.valid()) {
        fail("no hello from the echo service");
    }
    bool open = (in.take<uint8_t>() & 1) == 0 || sendAll(fd.get(), hello());
    // The far ends of the sockets passed; they stay open until the session is over.
    std::vector<UniqueFd> kept;
    while (open && !in.empty()) {
        FrameChoice c = readFrameChoice(in);
        std::vector<int> passed;
        for (int i = 0; i < c.attach; ++i) {
            UniqueFd mine, theirs;
            if (!PeerProcess::instance().socketPair(&mine, &theirs)) break;
            passed.push_back(theirs.get());
            kept.push_back(std::move(mine));
            kept.push_back(std::move(theirs));
        }
        open = sendAll(fd.get(), frameBytes(c), passed);
    }
    if (!finish(fd.get(), Clock::now() + std::chrono::milliseconds(kDeadlineMs))) {
        fail("the service kept the session after the client hung up");
    }
    return 0;
}
