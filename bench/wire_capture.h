// Learns the exact bytes one call puts on the wire (frame headers, parcels, binder
// tables), so that the raw baselines pass the same bytes. The benchmark binary
// replaces sendmsg and recvmsg, which the runtime uses for every frame, with versions
// that record the calling thread's transfers while a WireCapture lives on it.
//
// One thread at a time per capture; other threads are never recorded.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

struct WireMessage {
    int fd;
    bool sent;  // from this process
    size_t bytes;
};

class WireCapture {
  public:
    WireCapture();
    ~WireCapture();
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;

    // What the thread sent and received, in order. Consecutive transfers in one
    // direction on one socket are one message (a frame read in several pieces).
    const std::vector<WireMessage>& messages() const { return messages_; }

  private:
    std::vector<WireMessage> messages_;
    std::vector<WireMessage>* outer_;
};

}  // namespace bench
