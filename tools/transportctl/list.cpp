// transportctl list and wait: which names are published, by whom, for what interface.
#include <binder/binder_auto_utils.h>
#include <binder/binder_manager.h>
#include <binder_host/binder_host.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "json_text.h"
#include "status_text.h"

namespace transportctl {
namespace {

// One published name and what connecting to it told. A plain value.
struct Published {
    std::string name;
    // Empty when the publisher could not be reached after it was listed.
    std::string descriptor;
    // Stays -1 when the publisher could not be reached; the table then shows "-" and the JSON
    // null.
    int pid = -1;
};

// Lists the names first, then looks each one up. `*count` takes the result of the listing, where a
// negative value is an error code, so callers must test it before they read anything into an empty
// vector.
std::vector<Published> publishedServices(int32_t* count) {
    std::vector<std::string> names;
    *count = ABinderHost_listServices(
            [](const char* instance, void* cookie) {
                // A lambda without captures converts to the plain function pointer a C interface
                // takes, so the vector travels through `cookie`.
                static_cast<std::vector<std::string>*>(cookie)->push_back(instance);
            },
            &names);
    std::vector<Published> services;
    for (std::string& name : names) {
        Published service{std::move(name), "", -1};
        // A publisher can go away between the listing and this lookup. Its name then stays in the
        // result, with the empty descriptor and the pid of -1 set above, instead of vanishing from
        // the output.
        ndk::SpAIBinder binder(AServiceManager_checkService(service.name.c_str()));
        if (binder.get() != nullptr) {
            const char* descriptor = ABinderHost_getDescriptor(binder.get());
            // A std::string must not be built from a null pointer.
            service.descriptor = descriptor ? descriptor : "";
            service.pid = ABinderHost_getPeerPid(binder.get());
        }
        services.push_back(std::move(service));
    }
    return services;
}

void printTable(const std::vector<Published>& services) {
    constexpr std::string_view kInterfaceTitle = "INTERFACE";
    // Starting from the heading keeps the column at least 9 characters wide, which also leaves
    // room for the "-" of an empty descriptor.
    size_t width = kInterfaceTitle.size();
    for (const Published& service : services) width = std::max(width, service.descriptor.size());
    // data() can go to %s here only because the view covers a whole literal, which ends in a null
    // character.
    std::printf("%7s  %-*s  %s\n", "PID", int(width), kInterfaceTitle.data(), "NAME");
    for (const Published& service : services) {
        const std::string pid = service.pid < 0 ? "-" : std::to_string(service.pid);
        const std::string descriptor = service.descriptor.empty() ? "-" : service.descriptor;
        std::printf("%7s  %-*s  %s\n", pid.c_str(), int(width), descriptor.c_str(),
                    service.name.c_str());
    }
}

std::string servicesJson(const std::vector<Published>& services) {
    std::vector<std::string> items;
    for (const Published& service : services) {
        JsonObject item;
        item.string("name", service.name);
        // Unknown values become null, so that a reader of the JSON need not know the empty string
        // and -1 used inside.
        service.descriptor.empty() ? item.null("interface")
                                   : item.string("interface", service.descriptor);
        service.pid < 0 ? item.null("pid") : item.number("pid", service.pid);
        items.push_back(item.text());
    }
    return JsonObject()
            .string("directory", ABinderHost_getServiceDir())
            .raw("services", jsonArray(items))
            .text();
}

}  // namespace

int runList(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseOptionsOnly(command, args, &exitCode);
    if (!options) return exitCode;
    int32_t count = 0;
    const std::vector<Published> services = publishedServices(&count);
    // Tested before the list is looked at, so that an unreadable directory is not reported as one
    // without services.
    if (count < 0) {
        return fail(command, "cannot read the service directory " + serviceDirText() + ": " +
                                     describeTransportCode(count) + settingsFault());
    }
    // --json wins when --quiet is given too. With no services it still prints its object, while
    // the table leaves out even its heading.
    if (options->has("--json")) {
        std::printf("%s\n", servicesJson(services).c_str());
    } else if (options->has("--quiet")) {
        for (const Published& service : services) std::printf("%s\n", service.name.c_str());
    } else if (!services.empty()) {
        printTable(services);
    }
    // An empty list is a failure in each output form, so a script can go by the exit code alone.
    if (services.empty()) return fail(command, "no service is published in " + serviceDirText());
    return kExitOk;
}

int runWait(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    auto options = parseCommandLine(command, args, &exitCode);
    if (!options) return exitCode;
    if (options->positionals.size() > 1) {
        return usageError(command, "unexpected argument '" + options->positionals[1] + "'");
    }
    // A positional name wins over the one serviceName() takes from the options.
    const std::string name = options->positionals.empty() ? serviceName(*options)
                                                          : options->positionals.front();
    uint32_t ms = 0;
    InputError error;
    if (!timeoutOption(*options, &ms, &error)) return usageError(command, error.message);
    // As for call, 0 is no bound.
    const int32_t timeoutMs = ms > 0 ? int32_t(ms) : -1;
    ndk::SpAIBinder binder(ABinderHost_waitForService(name.c_str(), timeoutMs));
    if (binder.get() == nullptr) {
        return fail(command, "no service " + name + " in " + serviceDirText() + " within " +
                                     std::to_string(timeoutMs) + " ms (--timeout): " +
                                     describeTransportCode(STATUS_TIMED_OUT));
    }
    std::printf("%s is published by pid %d\n", name.c_str(),
                int(ABinderHost_getPeerPid(binder.get())));
    return kExitOk;
}

}  // namespace transportctl
