// The example service's shell commands, as `transportctl cmd ARGS...` sends them.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status_text.h"

namespace transportctl {

// One understood shell command. A plain value.
struct ShellRequest {
    enum Kind { kHelp, kStats, kReset, kDelay, kFail } kind = kHelp;
    // kDelay: milliseconds, 0 clears the delay.
    uint32_t delayMs = 0;
    // kFail: the status; empty ("fail none") clears the failure.
    std::optional<ErrorStatus> status;
    // kDelay and kFail: how many of the next calls.
    uint32_t count = 1;
};

// The longest delay a call can be given, so that a typing slip does not hang clients.
constexpr uint32_t kMaxDelayMs = 600000;

// Parses the arguments of a shell command; no arguments ask for help. On failure
// `*error` says what is wrong.
std::optional<ShellRequest> parseShellCommand(const std::vector<std::string>& args,
                                              std::string* error);

// The shell commands' help text, several lines ending in a newline.
const char* shellCommandHelp();

}  // namespace transportctl
