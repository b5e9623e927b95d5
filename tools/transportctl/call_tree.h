// What transportctl trace makes of the calls that traced processes report: the calls
// parsed, each printed once (by its caller when the caller is followed too), nested
// calls indented under the call they serve, and a summary at the end.
//
// A plain value, used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "debug_view.h"
#include "latency_histogram.h"

namespace transportctl {

// One call as one process saw it.
struct CallEvent {
    int64_t start = 0;  // CLOCK_MONOTONIC ns
    int64_t duration = 0;
    bool incoming = false;  // served by the process that reported it
    int caller = 0;
    int callee = 0;
    int tid = 0;
    std::string descriptor;
    std::string method;  // empty when the class names none for the code
    uint32_t code = 0;
    bool oneway = false;
    int64_t request = 0;
    int64_t reply = 0;
    int32_t status = 0;     // of the transaction
    int32_t exception = 0;  // the method's, from the reply's status header
    int32_t exceptionCode = 0;
    // The call failed: its transaction, or the method by its status.
    bool failed() const { return status != 0 || exception != 0; }
    int depth = 1;
    std::string chain;
};
// A "call" record, or nothing when `record` is not one.
std::optional<CallEvent> parseCall(const Record& record);

class CallTree {
  public:
    // `json`: one JSON object per line; `wallOffsetNs`: added to a monotonic time to give
    // the time of day.
    CallTree(bool json, int64_t wallOffsetNs) : json_(json), wallOffsetNs_(wallOffsetNs) {}

    // A call reported by a traced process; `tracedSince` holds the pids traced, each with
    // the time from which it reports every call that ends. What can be printed now, in
    // lines.
    std::string add(const CallEvent& call, const std::map<int, int64_t>& tracedSince);
    // Every call still waiting for the call it is nested in.
    std::string flush();
    // Calls per method, errors by status, latency percentiles.
    std::string summary(double seconds) const;

    // One call's line, indented by its depth.
    std::string line(const CallEvent& call) const;

  private:
    bool json_;
    int64_t wallOffsetNs_;
    // Calls by chain, until the outermost of the chain is reported.
    std::map<std::string, std::vector<CallEvent>> pending_;
    std::map<std::string, uint64_t> perMethod_;
    std::map<std::string, uint64_t> errors_;  // by status text
    LatencyHistogram latency_;
    uint64_t calls_ = 0;
};

}  // namespace transportctl
