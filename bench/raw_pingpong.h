// The baseline of the IPC figures: the same bytes as one call of the runtime, passed
// between two processes over a Unix stream socket with plain write and read and
// nothing else: no framing, no parcels, no thread pool, one thread per connection.
//
// A script lists the message sizes of one call, alternating client to service,
// service to client, and so on; its count is even. W1 is (request, reply); W2 is
// (request, callback request, callback reply, reply).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "wire_capture.h"

namespace bench {

using pelk_support::Fd;
using pelk_support::readExact;
using pelk_support::writeAll;

using Script = std::vector<uint32_t>;

// The script of a captured call; empty, with `*why` set, unless the capture is an
// exchange on one socket that alternates from a send to a final receive.
Script scriptOf(const std::vector<WireMessage>& messages, std::string* why);

// "112/48": the sizes of a script, for tables.
std::string describe(const Script& script);

// The client end of one raw connection. One thread at a time.
class RawClient {
  public:
    // Connects to the raw service at `path` and hands it the script; null on failure.
    static std::unique_ptr<RawClient> connect(const std::string& path, const Script& script);

    // One call: every message of the script in order. False when the service is gone.
    bool exchange();

  private:
    RawClient(Fd socket, Script script);

    Fd socket_;
    Script script_;
    std::vector<uint8_t> buffer_;
};

// The raw service process: listens on `path`, writes one byte to `readyFd` once it
// does, and serves each connection's script on a thread of its own until the client
// closes it. Returns only on failure.
int serveRaw(const std::string& path, int readyFd);

}  // namespace bench
