// Records the platform calls that the framework makes, so that tests can state which
// calls happen, with which handles, in which order.
//
// The test executable defines the framework's platform operations itself; each one
// records its call while a PlatformCallLog is alive and forwards to the runtime's.
// Safe to use from any thread; at most one log is alive at a time.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct PlatformCall {
    std::string function;
    const void* handle;  // the first argument

    bool operator==(const PlatformCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PlatformCall& call);

class PlatformCallLog {
  public:
    PlatformCallLog();
    ~PlatformCallLog();
    PlatformCallLog(const PlatformCallLog&) = delete;
    PlatformCallLog& operator=(const PlatformCallLog&) = delete;

    // Every call recorded since construction, in order.
    std::vector<PlatformCall> calls() const;
    // Only the calls of functions whose name starts with `prefix`.
    std::vector<PlatformCall> callsTo(const std::string& prefix) const;

    // Used by the interposed operations.
    static void record(const char* function, const void* handle);

  private:
    mutable std::mutex mutex_;
    std::vector<PlatformCall> calls_;  // guarded by mutex_
};
