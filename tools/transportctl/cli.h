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

// 130 is what a shell reports for a program ended by SIGINT: bench, stopped by it,
// still reports what it measured and then exits so.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

// "transportctl: NAME: message" on standard error; returns kExitFailure.
int fail(const Command& command, std::string_view message);
// The same line, then the command's usage line; returns kExitUsage.
int usageError(const Command& command, std::string_view message);
// The command's usage line and details on standard output.
void printHelp(const Command& command);

// Parses the command's arguments against its options. Empty when the command is done
// already: help was printed (`*exitCode` kExitOk) or the arguments were wrong
// (kExitUsage).
std::optional<ParsedOptions> parseCommandLine(const Command& command,
                                              std::span<const std::string> args, int* exitCode);
// The same for a command that takes no positional arguments.
std::optional<ParsedOptions> parseOptionsOnly(const Command& command,
                                              std::span<const std::string> args, int* exitCode);

// --name, or the default service name.
std::string serviceName(const ParsedOptions& options);
// "DIR ($PELK_BINDER_DIR)": the service directory and the setting that chooses it.
std::string serviceDirText();
// Why `name` was not found, naming the service directory and its setting.
// "; " and the runtime's one line on a setting it cannot use, or nothing.
std::string settingsFault();
std::string noServiceMessage(const std::string& name);
// The binder published under `name`; empty after printing why it was not found.
ndk::SpAIBinder findService(const Command& command, const std::string& name);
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
int runWait(const Command& command, std::span<const std::string> args);
int runTrace(const Command& command, std::span<const std::string> args);
int runThreads(const Command& command, std::span<const std::string> args);
int runDoctor(const Command& command, std::span<const std::string> args);
int runCompletion(const Command& command, std::span<const std::string> args);

// The command table, in the order the usage lists it.
std::span<const Command> commands();
// "transportctl (vendor.pelk.hardware.transport-V1-ndk) 1.0.0" and the versions under it.
void printVersion();

}  // namespace transportctl
