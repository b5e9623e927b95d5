// One call of a pattern, through the runtime or raw, behind the same call operator so
// that a figure and its baseline run the same loop. Each object is used by one thread
// at a time.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <memory>
#include <string>
#include <vector>

#include "raw_pingpong.h"
#include "world.h"

namespace bench {

// invokeCmd on `transport` with data1 of the pattern's size, data2 empty, and a
// callback of its own when the pattern has one.
class BinderCall {
  public:
    BinderCall(aidl::vendor::pelk::hardware::transport::ITransport& transport, Pattern pattern);
    // One call; false, with the reason in error(), unless it returned OK.
    bool operator()();
    const std::string& error() const { return error_; }

  private:
    aidl::vendor::pelk::hardware::transport::ITransport& transport_;
    const std::vector<uint8_t> data1_;
    const std::vector<uint8_t> data2_;
    const std::shared_ptr<aidl::vendor::pelk::hardware::transport::IInvokeCmdCB> callback_;
    std::string error_;
};

// The raw ping-pong of a pattern's captured bytes, on a connection of its own.
class RawCall {
  public:
    explicit RawCall(Pattern pattern);
    bool operator()();
    const std::string& error() const { return error_; }

  private:
    std::unique_ptr<RawClient> client_;
    std::string error_;
};

}  // namespace bench
