/*
 * Turns a command's arguments into parsed options and a service name into a binder, and prints the
 * reason when either fails. The parsing helpers return an empty optional with the exit code set,
 * which the command returns at once; on success they leave the code alone. The lookup helpers
 * return an empty pointer once the message is out. Error lines go through fail, on which
 * usageError and both lookups build.
 */
#include "cli.h"

#include <binder/binder_manager.h>
#include <binder_host/binder_host.h>

#include <cstdio>

#include "loopback_contract.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::ITransport;

int fail(const Command& command, std::string_view message) {
    // Standard output may be buffered while standard error is not; flushing first keeps earlier
    // results ahead of the error line when both reach one terminal.
    std::fflush(stdout);
    // A string_view need not end in a null byte, so each is printed with its length as precision,
    // which printf takes as an int.
    std::fprintf(stderr, "transportctl: %.*s: %.*s\n", int(command.name.size()),
                 command.name.data(), int(message.size()), message.data());
    return kExitFailure;
}

int usageError(const Command& command, std::string_view message) {
    (void)fail(command, message);
    std::fprintf(stderr, "usage: transportctl %.*s %.*s\n", int(command.name.size()),
                 command.name.data(), int(command.usage.size()), command.usage.data());
    return kExitUsage;
}

void printHelp(const Command& command) {
    std::printf("usage: transportctl %.*s %.*s\n%.*s\n%.*s", int(command.name.size()),
                command.name.data(), int(command.usage.size()), command.usage.data(),
                int(command.summary.size()), command.summary.data(), int(command.details.size()),
                command.details.data());
}

std::optional<ParsedOptions> parseCommandLine(const Command& command,
                                              std::span<const std::string> args, int* exitCode) {
    InputError error;
    std::optional<ParsedOptions> options =
            parseOptions(args, command.options, command.optionsFirst, &error);
    if (!options) {
        *exitCode = usageError(command, error.message);
        return std::nullopt;
    }
    // Tested only after the whole line has parsed, so --help followed by an unknown option is
    // still a usage error and exits 2.
    if (options->helpWanted) {
        printHelp(command);
        *exitCode = kExitOk;
        return std::nullopt;
    }
    return options;
}

std::optional<ParsedOptions> parseOptionsOnly(const Command& command,
                                              std::span<const std::string> args, int* exitCode) {
    std::optional<ParsedOptions> options = parseCommandLine(command, args, exitCode);
    if (options && !options->positionals.empty()) {
        *exitCode =
                usageError(command, "unexpected argument '" + options->positionals.front() + "'");
        return std::nullopt;
    }
    return options;
}

std::string serviceName(const ParsedOptions& options) {
    return options.value("--name").value_or(defaultServiceName());
}

std::string serviceDirText() {
    return std::string(ABinderHost_getServiceDir()) + " ($PELK_BINDER_DIR)";
}

std::string settingsFault() {
    const char* fault = ABinderHost_checkSettings();
    return fault ? std::string("; ") + fault : std::string();
}

std::string noServiceMessage(const std::string& name) {
    // A directory or setting that cannot be used is the likelier cause: name it.
    const std::string fault = settingsFault();
    // A fault already starts with "; ", so it can take the place of the closing question without a
    // separator.
    return "no service " + name + " in " + serviceDirText() + ": " +
           describeTransportCode(STATUS_NAME_NOT_FOUND) +
           (fault.empty() ? "; is transportctl serve running?" : fault);
}

ndk::SpAIBinder findService(const Command& command, const std::string& name) {
    // SpAIBinder takes over the reference that the lookup returns and releases it when the last
    // copy goes.
    ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    if (binder.get() == nullptr) (void)fail(command, noServiceMessage(name));
    return binder;
}

std::shared_ptr<ITransport> findTransport(const Command& command, const std::string& name) {
    ndk::SpAIBinder binder = findService(command, name);
    if (binder.get() == nullptr) return nullptr;
    std::shared_ptr<ITransport> transport = ITransport::fromBinder(binder);
    if (transport == nullptr) {
        // A null descriptor must not reach the string concatenation below, so it is shown as
        // "unknown".
        const char* descriptor = ABinderHost_getDescriptor(binder.get());
        (void)fail(command, name + " does not implement " + ITransport::descriptor +
                                    "; its interface is " +
                                    (descriptor ? descriptor : "unknown") + ": " +
                                    describeTransportCode(STATUS_BAD_TYPE));
    }
    return transport;
}

}  // namespace transportctl
