// A peer that speaks the host runtime's wire protocol by hand over raw sockets, so that
// a test can send what the runtime itself never sends: garbage, forged handles,
// oversized frames, another protocol version. One thread at a time.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process_harness.h"
#include "support/service_files.h"
#include "wire.h"

namespace pelk_it {

namespace wire = binder_host::wire;

using pelk_support::socketFileName;

// The address of the Unix socket at `path`; false (reported) when the path is too long.
bool socketAddress(const std::string& path, sockaddr_un* address);

// A header of `kind` for a frame with `data` parcel bytes and `table` table bytes.
wire::FrameHeader frameHeader(wire::Kind kind, uint32_t data = 0, uint32_t table = 0);

// A call chain as a request carries it between its data and its binder table.
struct RawChain {
    wire::ChainHead head{};
    std::vector<wire::ChainLink> links;
    std::vector<uint8_t> bytes() const;
    // Reads the chain at `at` of `body`; false when there is none.
    bool read(const std::vector<uint8_t>& body, size_t at);
};
// The chain of a two-way call that this process starts: a chain of its own, with one
// link, this process.
RawChain ownChain();

class RawPeer {
  public:
    // Connects to the socket of `name` in `serviceDir`; null (reported) on failure.
    static std::unique_ptr<RawPeer> connect(const std::string& serviceDir, const std::string& name);

    int control() const { return control_.get(); }

    // Reads the publisher's hello and remembers its object's handle; false (reported)
    // when no valid hello comes by `deadline`.
    bool readHello(Clock::time_point deadline);
    uint64_t rootHandle() const { return rootHandle_; }
    // The id that the publisher's hello gave the session.
    uint64_t sessionId() const { return sessionId_; }
    // This peer's hello, with `version` and `magic` as given.
    bool sendHello(uint32_t version = wire::kProtocolVersion, uint32_t magic = wire::kMagic);

    // Sends a frame, with `fds` attached, on the control socket or a data socket.
    static bool send(int fd, const wire::FrameHeader& header, const std::vector<uint8_t>& body = {},
                     const std::vector<int>& fds = {});
    static bool sendBytes(int fd, const std::vector<uint8_t>& bytes);

    // A data socket handed to the publisher for calls this peer starts; this peer's end
    // of it, owned by the peer. -1 (reported) on failure.
    int addConnection();

    // Reads one whole frame from `fd`; false when none comes by `deadline`.
    static bool readFrame(int fd, wire::FrameHeader* header, std::vector<uint8_t>* body,
                          Clock::time_point deadline);
    // True when `fd` reaches its end by `deadline`, whatever comes before the end.
    static bool endsBy(int fd, Clock::time_point deadline);

  private:
    explicit RawPeer(Fd control) : control_(std::move(control)) {}

    Fd control_;
    std::vector<Fd> dataSockets_;
    uint64_t rootHandle_ = 0;
    uint64_t sessionId_ = 0;
};

}  // namespace pelk_it
