// transportctl: the command-line face of vendor.pelk.hardware.transport for people who
// develop and test its services and clients.
#include <binder_host/binder_host.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "loopback_contract.h"

namespace transportctl {
namespace {

constexpr std::string_view kCallDetails =
        "  --data1 HEX     data1 from hexadecimal digits in pairs (cafe01, 0xCAFE01, ca:fe:01)\n"
        "  --text1 STR     data1 from the bytes of STR\n"
        "  --file1 PATH    data1 from the file's content (- reads standard input)\n"
        "  --data2/--text2/--file2   the same for data2; both are empty by default\n"
        "  --param1 I, --param2 I    32-bit integers, decimal or 0x hex (default 0)\n"
        "  --async         ask the example service for onValues from its worker, after the\n"
        "                  answer (sets bit 0x40000000 of param2)\n"
        "  --no-callback   send no callback\n"
        "  --timeout MS    how long to wait for the first onValues after an ok answer\n"
        "                  (default 5000); none by then is an error\n"
        "Prints every onValues, where it ran, and the status and ret of invokeCmd.\n";

constexpr std::string_view kBenchDetails =
        "  --calls C       measured calls over all threads (default 10000)\n"
        "  --seconds S     call for S seconds instead (decimals allowed)\n"
        "  --threads T     T threads calling one proxy at once (default 1)\n"
        "  --size B        bytes of data1 in every call (default 64); data2 is empty\n"
        "  --callback      pass a callback (the example service calls onValues inside the call)\n"
        "  --warmup W      calls made first, not measured (default 100); one failing ends the run\n"
        "  --json FILE     the results as JSON\n"
        "  --plot FILE     a histogram of the round-trip times as SVG\n"
        "  --quiet         no progress line and no table\n"
        "Prints a progress line on a terminal, then a table: calls, errors, calls/s, round-trip\n"
        "min/median/p90/p99/max in microseconds and bytes per call. Throughput and latency\n"
        "count the calls answered ok; a failed call is counted by its status and the run goes\n"
        "on, except when the service has died. Exits 1 when any call failed.\n";

constexpr std::string_view kServeDetails =
        "The example service is a loopback device: invokeCmd answers at once with ret = the\n"
        "payload bytes received (data1 + data2) and reports onValues(param1, data1, data2)\n"
        "inside the call, or from a worker thread after the answer when param2 has bit\n"
        "0x40000000 (or for every call with --async). It prints a line per call unless\n"
        "--quiet; --threads K caps its binder threads (default 15). Its dump and its shell\n"
        "commands (transportctl cmd help) report statistics and inject delays and errors.\n";

constexpr std::array kCommands = {
        Command{"serve", "[--name N] [--async] [--threads K] [--quiet]",
                "run the example service until SIGINT or SIGTERM", kServeDetails, runServe},
        Command{"call",
                "[--name N] [--data1 HEX|--text1 STR|--file1 PATH] [--data2 ...] [--param1 I] "
                "[--param2 I] [--async] [--no-callback] [--timeout MS]",
                "one invokeCmd; prints every onValues, the status and ret", kCallDetails, runCall},
        Command{"info", "[--name N]", "the library's interface version and hash, and the service's",
                "", runInfo},
        Command{"list", "", "the names published in the service directory", "", runList},
        Command{"dump", "[--name N] [ARGS...]", "the service's dump", "", runDump},
        Command{"cmd", "[--name N] ARGS...",
                "a shell command to the service (the example service: cmd help)", "", runCmd},
        Command{"bench",
                "[--name N] [--calls C|--seconds S] [--threads T] [--size B] [--callback] "
                "[--warmup W] [--json FILE] [--plot FILE.svg] [--quiet]",
                "latency and throughput of invokeCmd: a table, JSON and a plot", kBenchDetails,
                runBench},
};

void printUsage(FILE* to) {
    std::fprintf(to, "usage: transportctl COMMAND [OPTIONS]   (transportctl COMMAND --help)\n");
    for (const Command& command : kCommands) {
        std::fprintf(to, "  %-6.*s %.*s\n", int(command.name.size()), command.name.data(),
                     int(command.summary.size()), command.summary.data());
    }
    std::fprintf(to,
                 "N is a service name, by default %s.\n"
                 "Services live in %s ($PELK_BINDER_DIR).\n"
                 "Exit codes: 0 done, 1 failed, 2 wrong usage.\n",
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
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        printUsage(stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (command.name == args[0]) return command.run(command, std::span(args).subspan(1));
    }
    std::fprintf(stderr, "transportctl: unknown command '%s'\n", args[0].c_str());
    printUsage(stderr);
    return kExitUsage;
}
