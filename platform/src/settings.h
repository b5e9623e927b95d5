// The runtime's settings: where service sockets live and how large a transaction may
// be. Read from the environment on first use; changed through the host operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"

namespace binder_host {

[[nodiscard]] std::string serviceDir();
// "the service directory DIR (WHAT CHOSE IT)", for messages.
[[nodiscard]] std::string describeServiceDir(const std::string& dir);
[[nodiscard]] bool serviceDirShared();
[[nodiscard]] uint32_t maxTransactionSize();
// How long a peer may leave a frame half sent to a pool thread, a reply unread or its
// control socket unread before its session is ended: PELK_BINDER_STALL_TIMEOUT_MS,
// default 2000.
[[nodiscard]] uint32_t stallTimeoutMs();
// Parcels of at least this many bytes cross a data socket through its shared region
// instead of the socket itself (docs/wire.md, "Shared regions"):
// PELK_BINDER_SHM_MIN_BYTES, default kDefaultSharedMemoryMin. A value above the region's
// size keeps every parcel on the socket.
constexpr uint32_t kDefaultSharedMemoryMin = 16 * 1024;
[[nodiscard]] uint32_t sharedMemoryMinBytes();
// How long a thread that waits for a reply keeps asking its socket before it sleeps
// (a sleeping thread is woken a few microseconds after its reply comes; a polling one
// sees it at once, at the cost of the CPU it polls with): PELK_BINDER_REPLY_POLL_US,
// microseconds, from 1 to 1000; unset (the default): never polls.
[[nodiscard]] uint32_t replyPollUs();

// Whether `dir` is safe to use: a real directory, not a symbolic link, owned by this
// user and closed to others; shared, closed to writes by others, and for looking up
// possibly another user's. Succeeds when it is (for a lookup also when it does not
// exist); else the reason is one line saying what is wrong, naming the directory and
// its setting.
enum class DirUse { kPublish, kLookUp };
Result checkServiceDir(const std::string& dir, DirUse use);
// Makes the service directory if needed and checks it for publishing.
Result prepareServiceDir(const std::string& dir);

// What is wrong with the settings in effect, in one line naming the setting, or empty.
[[nodiscard]] std::string settingsProblem();

}  // namespace binder_host
