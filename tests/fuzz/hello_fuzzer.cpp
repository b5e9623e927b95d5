// A publisher's bytes as a client reads them. The input is everything a stand-in
// publisher sends on the control socket of a client that looks its name up: the hello
// first, then any control frames. Whatever the bytes, the lookup gives a root object
// or nothing, the client reads nothing it was not sent, and once the publisher hangs
// up the client's session ends.
#include <binder/binder_manager.h>

#include <thread>

#include "death_wait.h"
#include "fuzz_world.h"
#include "wire_frames.h"

namespace {

using namespace pelk_fuzz;

constexpr const char* kName = "fuzz.publisher";
constexpr int kDeadlineMs = 5000;
FakePublisher* gPublisher = nullptr;

std::vector<Seed> seeds() {
    wire::FrameHeader release{};
    release.kind = wire::kRelease;
    release.code = 1;
    release.handle = 1;
    wire::FrameHeader ack{};
    ack.kind = wire::kAck;
    ack.ackToken = 7;
    const auto root = objectEntry(wire::kSenderObject, 1, kEchoDescriptor);
    const auto vintfRoot =
            objectEntry(wire::kSenderObject, 9, "vendor.pelk.hardware.transport.ITransport", 1);
    auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto shortHello = hello(0x1234, root);
    return {
            {"hello-with-root", hello(0x1234, root)},
            {"hello-vintf-root", hello(0x5678, vintfRoot, 4096)},
            // Also guards against a lookup that kept the session of a hello refused after
            // its root was imported.
            {"hello-then-refused-release-and-ack",
             then(then(hello(0x1234, root), frame(release, {})), frame(ack, {}))},
            {"hello-without-root", hello(0x1234)},
            {"hello-other-version", [&] {
                 auto bytes = hello(0x1234, root);
                 bytes[8] = 2;  // the version, in `code`
                 return bytes;
             }()},
            {"hello-cut-short", std::vector<uint8_t>(shortHello.begin(), shortHello.begin() + 50)},
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeSeedsIfAsked(seeds());
    useOwnServiceDir();
    gPublisher = new FakePublisher(kName);
    if (!gPublisher->valid()) {
        fail("cannot stand in for the publisher");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    bool connected = false;
    std::thread publisher([&] {
        UniqueFd fd = gPublisher->accept(kDeadlineMs);
        if (!fd.valid()) return;
        connected = true;
        sendAll(fd.get(), bytes);
        finish(fd.get(), Clock::now() + std::chrono::milliseconds(kDeadlineMs));
    });
    AIBinder* root = AServiceManager_checkService(kName);
    publisher.join();
    if (!connected) {
        fail("the lookup never connected to the publisher");
    }
    if (root) {
        DeathWait death;
        if (!death.waitFor(root, kDeadlineMs)) {
            fail("the session outlived its publisher's hang-up");
        }
        AIBinder_decStrong(root);
    }
    return 0;
}
