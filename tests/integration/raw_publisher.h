// A publisher that speaks the host runtime's wire protocol by hand: it holds a name's
// lock and listens on its socket as a live publisher does, and then sends its clients
// whatever a test wants, hellos the runtime itself would never send included. One
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process_harness.h"
#include "raw_peer.h"

namespace pelk_it {

class RawPublisher {
  public:
    // Publishes `name` in `serviceDir`; null (reported) on failure.
    static std::unique_ptr<RawPublisher> publish(const std::string& serviceDir,
                                                 const std::string& name);
    ~RawPublisher();

    // The next client's socket; invalid (reported) when none connects by `deadline`.
    Fd accept(Clock::time_point deadline);

  private:
    RawPublisher(Fd socket, Fd lock, std::string path);

    Fd socket_;
    Fd lock_;
    const std::string path_;
};

// The bytes of a frame: `header` as it is, then `body`.
std::vector<uint8_t> frameBytes(const wire::FrameHeader& header, const std::vector<uint8_t>& body);
// A publisher's hello naming one object of kind 1, handle 1, with `descriptor`.
std::vector<uint8_t> publisherHello(const std::string& descriptor);

}  // namespace pelk_it
