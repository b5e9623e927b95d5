// What every transportctl command shares: the command table entry, exit codes, error
// lines and finding a service.
//
// Commands run on the main thread; the helpers print to standard output and error.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_auto_utils.h>

#include <memory>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_line.h"

namespace transportctl {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// One entry of the command table: constant, shared by every thread.
struct Command {
    std::string_view name;
    // The options and arguments, as shown after "transportctl NAME".
    std::string_view usage;
    // One line for the command list.
    std::string_view summary;
    // More lines for "transportctl NAME --help"; may be empty.
    std::string_view details;
    int (*run)(const Command& command, std::span<const std::string> args);
};

// "transportctl: NAME: message" on standard error; returns kExitFailure.
int fail(const Command& command, std::string_view message);
// The same line, then the command's usage line; returns kExitUsage.
int usageError(const Command& command, std::string_view message);
// The command's usage line and details on standard output.
void printHelp(const Command& command);

// Parses the command's arguments. Empty when the command is done already: help was
// printed (`*exitCode` kExitOk) or the arguments were wrong (kExitUsage).
std::optional<ParsedOptions> parseCommandLine(const Command& command,
                                              std::span<const std::string> args,
                                              std::span<const KnownOption> known, bool optionsFirst,
                                              int* exitCode);

// --name, or the default service name.
std::string serviceName(const ParsedOptions& options);
// The binder published under `name`; empty after printing why it was not found.
ndk::SpAIBinder findService(const std::string& name);
// The ITransport published under `name`; empty after printing why there is none.
std::shared_ptr<aidl::vendor::pelk::hardware::transport::ITransport> findTransport(
        const Command& command, const std::string& name);

int runServe(const Command& command, std::span<const std::string> args);
int runCall(const Command& command, std::span<const std::string> args);
int runInfo(const Command& command, std::span<const std::string> args);
int runList(const Command& command, std::span<const std::string> args);
int runDump(const Command& command, std::span<const std::string> args);
int runCmd(const Command& command, std::span<const std::string> args);
int runBench(const Command& command, std::span<const std::string> args);

}  // namespace transportctl
