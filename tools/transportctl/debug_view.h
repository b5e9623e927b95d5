// What transportctl learns from the runtime's introspection sockets: the records of a
// process's snapshot and of its trace, parsed into plain values, and how the sockets
// are found in the service directory.
//
// Plain values and functions; the finding and asking functions do I/O and are safe to
// call from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace transportctl {

// One record line: its kind and fields.
struct Record {
    std::string kind;
    std::map<std::string, std::string> fields;
    std::string text(const std::string& key) const;
    int64_t number(const std::string& key) const;
};
// One line of the runtime's text (without its line end); empty kind when malformed.
Record parseRecord(std::string_view line);

// A call a thread is in.
struct FrameView {
    bool serving = false;  // else waiting for a reply
    int peer = 0;
    std::string descriptor;
    std::string method;  // the name, or the code in decimal
    int64_t since = 0;
    std::string chain;
    int linkPid = 0;
    uint64_t linkToken = 0;
    int depth = 0;
};
struct ThreadView {
    uint32_t tid = 0;
    uint64_t token = 0;
    bool pool = false;
    std::vector<FrameView> frames;  // outermost first
    bool busy() const { return !frames.empty(); }
};
struct ProcessView {
    int pid = 0;
    int uid = 0;
    std::string program;
    int64_t now = 0;
    bool poolStarted = false;
    int poolMax = 0;      // threads the pool may start itself
    int poolSpawned = 0;  // threads it started; the others joined it
    std::vector<std::string> published;
    std::vector<std::pair<std::string, int>> reached;  // name, publisher pid
    std::vector<std::pair<int, int>> sessions;          // peer pid, uid
    std::vector<ThreadView> threads;
    std::vector<std::tuple<std::string, int64_t, int64_t>> objects;  // descriptor, local, proxies
    int poolThreads() const;
    int poolBusy() const;
    // The most pool threads there can be: those the pool may start and those that joined.
    int poolCapacity() const { return poolMax + std::max(0, poolThreads() - poolSpawned); }
    const ThreadView* threadByToken(uint64_t token) const;
};
// A whole snapshot, or nothing when it is not one.
std::optional<ProcessView> parseSnapshot(std::string_view text);

// "Descriptor.method", with the interface's last part only: "ITransport.invokeCmd".
std::string shortMethod(const std::string& descriptor, const std::string& method);

// The pids whose introspection sockets are in `dir`; sockets of dead pids are removed.
std::vector<int> introspectedPids(const std::string& dir);
// The socket of `pid` in `dir`.
std::string introspectionPath(const std::string& dir, int pid);
// Connects to `pid`'s socket and sends `question`; -1 when that fails.
int askProcess(const std::string& dir, int pid, std::string_view question);
// `pid`'s snapshot, or nothing when it cannot be had.
std::optional<ProcessView> snapshotOf(const std::string& dir, int pid);

}  // namespace transportctl
