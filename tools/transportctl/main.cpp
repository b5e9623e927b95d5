// transportctl: the command-line face of vendor.pelk.hardware.transport for people who
// develop and test its services and clients.
#include <binder_host/binder_host.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "loopback_contract.h"

namespace transportctl {
namespace {

// Goes to stdout when help was asked for and to stderr when the command line was wrong, so that
// piped output stays free of it.
void printUsage(FILE* to) {
    std::fprintf(to,
                 "usage: transportctl COMMAND [OPTIONS]   (transportctl COMMAND --help)\n"
                 "       transportctl --version\n");
    for (const Command& command : commands()) {
        // The name and summary are printed with an explicit length because a string_view need not
        // end in a null character; printf takes that length as an int.
        std::fprintf(to, "  %-10.*s %.*s\n", int(command.name.size()), command.name.data(),
                     int(command.summary.size()), command.summary.data());
    }
    std::fprintf(to,
                 "N is a service name, by default %s.\n"
                 "Services live in %s ($PELK_BINDER_DIR).\n"
                 "Exit codes: 0 done, 1 failed, 2 wrong usage, 130 bench stopped by SIGINT.\n",
                 defaultServiceName().c_str(), ABinderHost_getServiceDir());
}

}  // namespace
}  // namespace transportctl

int main(int argc, char** argv) {
    using namespace transportctl;
    // Lines reach a pipe in the order they happen, next to the service's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    // These words are matched before the command table, so a command with one of these names could
    // not be reached.
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        printUsage(stdout);
        return kExitOk;
    }
    if (args[0] == "--version" || args[0] == "version") {
        printVersion();
        return kExitOk;
    }
    for (const Command& command : commands()) {
        // The command gets a view of the arguments after its own name. `args` lives until main
        // returns, so the view stays valid for the whole run.
        if (command.name == args[0]) return command.run(command, std::span(args).subspan(1));
    }
    std::fprintf(stderr, "transportctl: unknown command '%s'\n", args[0].c_str());
    printUsage(stderr);
    return kExitUsage;
}
