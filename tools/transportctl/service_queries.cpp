// transportctl info, list, dump and cmd: looking at a service without calling it.
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <vector>

#include "cli.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::ITransport;

namespace {

constexpr std::array kNameOnly = {KnownOption{"--name", true}};

// What dump and cmd share: finds the service --name names and hands `send` its binder
// and the arguments after the options. The service writes its output straight to the
// descriptors `send` passes on.
template <typename Send>
int withServiceArgs(const Command& command, std::span<const std::string> args, Send send) {
    int exitCode = kExitOk;
    // When parsing yields no options, exitCode holds what the command must return. The fourth
    // argument is true here, where positionals are passed on to the service, and false in runInfo
    // and runList, which refuse them.
    auto options = parseCommandLine(command, args, kNameOnly, true, &exitCode);
    if (!options) return exitCode;
    ndk::SpAIBinder binder = findService(serviceName(*options));
    if (binder.get() == nullptr) return kExitFailure;
    std::vector<const char*> argv;
    // The pointers borrow the strings inside `options`, which must therefore stay alive and
    // unchanged until `send` returns. No null pointer ends the array; its length goes along as the
    // count.
    for (const std::string& arg : options->positionals) argv.push_back(arg.c_str());
    // Output still in the stdio buffer has to leave first, or it would appear after what the
    // service writes directly to the descriptor.
    std::fflush(stdout);
    const binder_status_t status = send(binder.get(), argv.data(), uint32_t(argv.size()));
    if (status != STATUS_OK) {
        return fail(command, "the service answered " + describeTransportCode(status));
    }
    return kExitOk;
}

}  // namespace

int runInfo(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, kNameOnly, false, &exitCode);
    if (!options) return exitCode;
    if (!options->positionals.empty()) {
        return usageError(command, "unexpected argument '" + options->positionals.front() + "'");
    }
    // Printed before the service is looked up, so the library's side is shown even when the lookup
    // then fails.
    std::printf("library: vendor.pelk.hardware.transport-V1-ndk, interface version %d, hash %s\n",
                ITransport::version, ITransport::hash.c_str());
    const std::string name = serviceName(*options);
    std::shared_ptr<ITransport> transport = findTransport(command, name);
    if (transport == nullptr) return kExitFailure;
    int32_t version = 0;
    ndk::ScopedStatus versionStatus = transport->getInterfaceVersion(&version);
    // The version is used only after this check, and the hash below is treated the same way; a
    // failure of either ends the command without a service line.
    if (!AStatus_isOk(versionStatus.get())) {
        return fail(command, "getInterfaceVersion: " + describeStatus(versionStatus.get()));
    }
    std::string hash;
    ndk::ScopedStatus hashStatus = transport->getInterfaceHash(&hash);
    if (!AStatus_isOk(hashStatus.get())) {
        return fail(command, "getInterfaceHash: " + describeStatus(hashStatus.get()));
    }
    // Both must match: an equal version with another hash still counts as different. A difference
    // is only reported, and the command still returns kExitOk.
    const bool same = version == ITransport::version && hash == ITransport::hash;
    std::printf("service: %s in %s\n", name.c_str(), ABinderHost_getServiceDir());
    std::printf("remote:  interface version %d, hash %s (%s)\n", version, hash.c_str(),
                same ? "the same as the library" : "differs from the library");
    return kExitOk;
}

int runList(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, {}, false, &exitCode);
    if (!options) return exitCode;
    if (!options->positionals.empty()) {
        return usageError(command, "unexpected argument '" + options->positionals.front() + "'");
    }
    // The lambda captures nothing, so it can be passed as a plain function pointer, and the unused
    // context argument is null. Names are printed as they are found.
    const int32_t count = ABinderHost_listServices(
            [](const char* instance, void*) { std::printf("%s\n", instance); }, nullptr);
    // A negative result is an error code rather than a count, so it is described like any other
    // transport code.
    if (count < 0) {
        return fail(command, std::string("cannot read the service directory ") +
                                     ABinderHost_getServiceDir() + ": " +
                                     describeTransportCode(count));
    }
    // An empty directory is not a failure. The note goes to standard error so that a script
    // reading the list from standard output sees no lines.
    if (count == 0) {
        std::fprintf(stderr, "transportctl: list: no services in %s\n",
                     ABinderHost_getServiceDir());
    }
    return kExitOk;
}

int runDump(const Command& command, std::span<const std::string> args) {
    // Dump hands over standard output alone, whereas runCmd also passes standard input and
    // standard error.
    return withServiceArgs(command, args, [](AIBinder* binder, const char** argv, uint32_t argc) {
        return AIBinder_dump(binder, STDOUT_FILENO, argv, argc);
    });
}

int runCmd(const Command& command, std::span<const std::string> args) {
    return withServiceArgs(command, args, [](AIBinder* binder, const char** argv, uint32_t argc) {
        return ABinderHost_shellCommand(binder, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, argv,
                                        argc);
    });
}

}  // namespace transportctl
