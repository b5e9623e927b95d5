// transportctl --version and info: the versions this tool was built with, and those of
// a running service.
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder_host/binder_host.h>

#include <cstdio>

#include "cli.h"
#include "json_text.h"
#include "status_text.h"

namespace transportctl {

using aidl::vendor::pelk::hardware::transport::ITransport;

namespace {

constexpr char kLibrary[] = "vendor.pelk.hardware.transport-V1-ndk";

// The library and runtime figures that --version and info share.
JsonObject libraryJson() {
    JsonObject library;
    library.string("name", kLibrary)
            .string("version", TRANSPORTCTL_VERSION)
            .string("runtime_version", ABinderHost_getVersion())
            .number("protocol_version", ABinderHost_getProtocolVersion())
            .string("interface", ITransport::descriptor)
            .number("interface_version", ITransport::version)
            .string("interface_hash", ITransport::hash);
    return library;
}

}  // namespace

// Contacts no service: the figures are constants of the build or come from the ABinderHost calls.
// They are the same ones that libraryJson gives, so a figure added here belongs there too.
void printVersion() {
    std::printf("transportctl %s (%s)\n", TRANSPORTCTL_VERSION, kLibrary);
    std::printf("runtime %s, protocol version %d\n", ABinderHost_getVersion(),
                int(ABinderHost_getProtocolVersion()));
    std::printf("interface %s version %d, hash %s\n", ITransport::descriptor, ITransport::version,
                ITransport::hash.c_str());
}

// Compares the interface this tool was built with against the one a running service reports. A
// difference is a result to show, not an error, so the exit code is still kExitOk; a remote call
// that fails ends the command through fail().
int runInfo(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    // exitCode holds what parseOptionsOnly left in it, or kExitOk if it wrote nothing.
    if (!options) return exitCode;
    const bool json = options->has("--json");
    // The text form prints the library line before the lookup, so it appears even when no service
    // is found. The JSON form prints nothing here until both remote calls have succeeded, so a
    // failure leaves no partial object.
    if (!json) {
        std::printf("library: %s %s, interface version %d, hash %s\n", kLibrary,
                    TRANSPORTCTL_VERSION, ITransport::version, ITransport::hash.c_str());
    }
    const std::string name = serviceName(*options);
    std::shared_ptr<ITransport> transport = findTransport(command, name);
    if (transport == nullptr) return kExitFailure;
    int32_t version = 0;
    ndk::ScopedStatus versionStatus = transport->getInterfaceVersion(&version);
    if (!AStatus_isOk(versionStatus.get())) {
        return fail(command, "getInterfaceVersion: " + describeStatus(versionStatus.get()));
    }
    std::string hash;
    ndk::ScopedStatus hashStatus = transport->getInterfaceHash(&hash);
    if (!AStatus_isOk(hashStatus.get())) {
        return fail(command, "getInterfaceHash: " + describeStatus(hashStatus.get()));
    }
    // Both must match: version 1 on each side with different hashes counts as different.
    const bool same = version == ITransport::version && hash == ITransport::hash;
    // The temporary that asBinder() returns lives to the end of this statement, which keeps the
    // raw pointer from get() valid during the call.
    const int pid = ABinderHost_getPeerPid(transport->asBinder().get());
    if (json) {
        JsonObject service;
        service.string("name", name)
                .string("directory", ABinderHost_getServiceDir())
                .number("pid", pid)
                .number("interface_version", version)
                .string("interface_hash", hash)
                .boolean("same_as_library", same);
        // The nested objects go in through raw(), since string() would quote and escape them.
        std::printf("%s\n", JsonObject()
                                    .raw("library", libraryJson().text())
                                    .raw("service", service.text())
                                    .text()
                                    .c_str());
        return kExitOk;
    }
    std::printf("service: %s in %s, pid %d\n", name.c_str(), ABinderHost_getServiceDir(), pid);
    std::printf("remote:  interface version %d, hash %s (%s)\n", version, hash.c_str(),
                same ? "the same as the library" : "differs from the library");
    return kExitOk;
}

}  // namespace transportctl
