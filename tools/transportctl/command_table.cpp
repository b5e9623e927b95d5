// The command table of transportctl: each command's options, usage and help text. The
// usage list, "COMMAND --help", option parsing and the shell completion all read it.
#include <array>
#include <cstdio>

#include "bash_completion.h"
#include "bench_options.h"
#include "call_request.h"
#include "cli.h"

namespace transportctl {
namespace {

// printHelp writes the details last and adds no newline, so each of these texts has to end with
// its own. The defaults named here, such as 5000 for --timeout, are prose only: KnownOption has no
// field for a default, and timeoutOption leaves the caller's number alone when the option is
// absent. Whoever changes a default must change it here by hand too.
constexpr std::string_view kCallDetails =
        "  --data1 HEX     data1 from hexadecimal digits in pairs (cafe01, 0xCAFE01, ca:fe:01)\n"
        "  --text1 STR     data1 from the bytes of STR\n"
        "  --file1 PATH    data1 from the file's content (- reads standard input)\n"
        "  --data2/--text2/--file2   the same for data2; both are empty by default\n"
        "  --param1 I, --param2 I    32-bit integers, decimal or 0x hex (default 0)\n"
        "  --async         ask the example service for onValues from its worker, after the\n"
        "                  answer (sets bit 0x40000000 of param2)\n"
        "  --no-callback   send no callback\n"
        "  --expect-callback   fail (exit 1) when no onValues arrives in time\n"
        "  --timeout MS    bound on the whole call: the answer and the first onValues\n"
        "                  (default 5000; 0 waits without bound)\n"
        "  --json          one JSON object with the status, ret and every onValues\n"
        "Prints every onValues, where it ran, and the status and ret of invokeCmd. Exits 0\n"
        "when invokeCmd answered ok, 1 otherwise; an onValues that does not come is reported,\n"
        "and is a failure only with --expect-callback.\n";

// The precision of a percentile is relative: a bucket near 1280 microseconds is at most 10 wide
// (1280 / 128), one near 128 at most 1. Failed calls stay out of the latency figures, so 100 calls
// with 3 failures give percentiles over 97 round trips, and the exit status is still 1.
constexpr std::string_view kBenchDetails =
        "  --calls C       measured calls over all threads (default 10000)\n"
        "  --seconds S     call for S seconds instead (decimals allowed)\n"
        "  --threads T     T threads calling one proxy at once (default 1)\n"
        "  --size B        bytes of data1 in every call (default 64); data2 is empty\n"
        "  --callback      pass a callback (the example service calls onValues inside the call)\n"
        "  --warmup W      calls made first, not measured (default 100); one failing ends the run\n"
        "  --json FILE     the results as JSON (- is standard output)\n"
        "  --plot FILE.svg a histogram of the round-trip times as SVG\n"
        "  --quiet         no progress line and no table\n"
        "Prints a progress line on a terminal, then a table: calls, errors, calls/s, round-trip\n"
        "min/median/p90/p99/max in microseconds and bytes per call. Throughput and latency\n"
        "count the calls answered ok; a failed call is counted by its status and the run goes\n"
        "on, except when the service has died. Round trips are kept in a histogram whose\n"
        "buckets are at most 1/128 of their value wide, and percentiles are exact to that.\n"
        "SIGINT stops the measurement: what was measured is still shown and written, then\n"
        "bench exits 130. Exits 1 when any call failed.\n";

// ret counts bytes, not digits: --data1 cafe01 with data2 empty is three bytes, so ret is 3. The
// bit of param2 is the one that call --async sets, so this text and the one for call have to agree
// on it.
constexpr std::string_view kServeDetails =
        "The example service is a loopback device: invokeCmd answers at once with ret = the\n"
        "payload bytes received (data1 + data2) and reports onValues(param1, data1, data2)\n"
        "inside the call, or from a worker thread after the answer when param2 has bit\n"
        "0x40000000 (or for every call with --async). It prints a line per call unless\n"
        "--quiet; --threads K caps its binder threads (default 15). Its dump and its shell\n"
        "commands (transportctl cmd help) report statistics and inject delays and errors.\n"
        "On SIGINT or SIGTERM it removes its socket and exits 0.\n";

// The exit status lets a script test whether anything is published without reading the output.
constexpr std::string_view kListDetails =
        "  --json          one JSON object: the service directory and every service\n"
        "  --quiet         the names alone, one a line\n"
        "Prints each name published by a live process with the interface its object\n"
        "implements and the pid that publishes it. Exits 1 when none is published.\n";

// Here 0 means the same as leaving --timeout out, whereas call has a default of 5000 and needs an
// explicit 0 to wait without bound.
constexpr std::string_view kWaitDetails =
        "  --timeout MS    how long to wait (default and 0: without bound)\n"
        "Exits 0 once NAME (by default the example service's name) is published by a live\n"
        "process, 1 when the timeout passes first.\n";

// There are no option lines because the command's table entry has an empty option list. -h and
// --help work all the same, since parseOptions handles them before it searches that list.
constexpr std::string_view kThreadsDetails =
        "Asks every process of the service directory (publishers and clients alike) for its\n"
        "binder threads, and prints each call in flight as a chain across processes: the\n"
        "thread waiting for a reply, the thread serving it, and the calls nested in it;\n"
        "then every process's pool and threads, idle or busy, and its live objects.\n";

// With the default threshold, a call that has waited 1500 ms for its reply is named; with
// --threshold 2000 it is not.
constexpr std::string_view kDoctorDetails =
        "  --threshold MS  how long a call may wait before it counts (default 1000)\n"
        "Looks at every process of the service directory for threads that wait on each other\n"
        "in a cycle (a deadlock), pools with every thread busy while calls wait for one\n"
        "(starvation), calls waiting in a process that never started its pool, and calls\n"
        "waiting for a reply longer than the threshold; names the processes, threads and\n"
        "methods. Exits 0 when it finds nothing, 1 when it finds something.\n";

// A reader of the --json output has to expect three shapes of object: one per call, one with
// "following" when a process joins later, and the summary at the end.
constexpr std::string_view kTraceDetails =
        "  --pid P         only process P\n"
        "  --name N        only the process that publishes N (followed when it changes)\n"
        "  --all           every process of the service directory (the default)\n"
        "  --json          one JSON object per call, and the summary as one object at the end\n"
        "  --duration S    stop after S seconds (decimals allowed); else at SIGINT\n"
        "Attaches to the processes of the service directory, also those that start later\n"
        "(saying so: \"# following pid P\", in JSON {\"following\": P}), and prints one\n"
        "line per call: time, caller and callee pid, interface and method (or\n"
        "code), request and reply bytes (or oneway), status and duration, nested calls\n"
        "indented under the call they serve. A call between two traced processes is shown\n"
        "once, as its caller saw it. Ends with the calls per method, the errors by status and\n"
        "latency percentiles.\n";

// A Command holds only a span over its options, so these arrays need static storage; a temporary
// array written into the table would be gone once the initialiser ended. parseOptions knows no
// exclusions between options and accepts --pid together with --all, so the choice shown in the
// usage line is not enforced by this list.
constexpr std::array kTraceOptions = {
        KnownOption{"--pid", true},  KnownOption{"--name", true},
        KnownOption{"--all", false}, KnownOption{"--json", false},
        KnownOption{"--duration", true},
};

constexpr std::array kDoctorOptions = {KnownOption{"--threshold", true}};

// The second field decides how the next argument is read. After --name it is taken as the value
// whatever it looks like, so "--name --async" names a service "--async"; a flag written with a
// value, such as --quiet=1, is refused.
constexpr std::array kServeOptions = {
        KnownOption{"--name", true},
        KnownOption{"--async", false},
        KnownOption{"--threads", true},
        KnownOption{"--quiet", false},
};
constexpr std::array kInfoOptions = {KnownOption{"--name", true}, KnownOption{"--json", false}};
constexpr std::array kListOptions = {KnownOption{"--json", false}, KnownOption{"--quiet", false}};
// Shared by dump and cmd. Options meant for the service need no entry, because parsing stops at
// the first positional argument and passes the rest on as it is.
constexpr std::array kNameOnly = {KnownOption{"--name", true}};
// The service to wait for is a positional argument here, so --name is not accepted.
constexpr std::array kWaitOptions = {KnownOption{"--timeout", true}};

// Entries are filled by position, so a field added in the middle of Command shifts every value
// after it. The order is the one the usage list shows. The true in dump and cmd is optionsFirst:
// in "cmd --name a stats --name b" the first --name picks the service and the second goes to it as
// an argument. The words field matters only with Positionals::kWords, hence the empty strings
// elsewhere. The array is const, not constexpr, so it may be filled at startup, and another file's
// static initialiser cannot rely on it.
const std::array kCommands = {
        Command{"serve", "[--name N] [--async] [--threads K] [--quiet]",
                "run the example service until SIGINT or SIGTERM", kServeDetails, kServeOptions,
                false, Positionals::kNothing, "", runServe},
        Command{"call",
                "[--name N] [--data1 HEX|--text1 STR|--file1 PATH] [--data2 ...] [--param1 I] "
                "[--param2 I] [--async] [--no-callback] [--expect-callback] [--timeout MS] "
                "[--json]",
                "one invokeCmd; prints every onValues, the status and ret", kCallDetails,
                callOptions(), false, Positionals::kNothing, "", runCall},
        Command{"info", "[--name N] [--json]",
                "the library's versions and interface hash, and the service's", "", kInfoOptions,
                false, Positionals::kNothing, "", runInfo},
        Command{"list", "[--json] [--quiet]",
                "the published names with their interfaces and pids", kListDetails, kListOptions,
                false, Positionals::kNothing, "", runList},
        Command{"wait", "[NAME] [--timeout MS]", "wait until a service is published",
                kWaitDetails, kWaitOptions, false, Positionals::kServiceNames, "", runWait},
        Command{"dump", "[--name N] [ARGS...]", "the service's dump", "", kNameOnly, true,
                Positionals::kNothing, "", runDump},
        Command{"cmd", "[--name N] ARGS...",
                "a shell command to the service (the example service: cmd help)", "", kNameOnly,
                true, Positionals::kWords, "help stats reset delay fail", runCmd},
        Command{"bench",
                "[--name N] [--calls C|--seconds S] [--threads T] [--size B] [--callback] "
                "[--warmup W] [--json FILE] [--plot FILE.svg] [--quiet]",
                "latency and throughput of invokeCmd: a table, JSON and a plot", kBenchDetails,
                benchOptions(), false, Positionals::kNothing, "", runBench},
        Command{"trace", "[--pid P|--name N|--all] [--json] [--duration S]",
                "follow every call of the system's processes live, nested calls indented",
                kTraceDetails, kTraceOptions, false, Positionals::kNothing, "", runTrace},
        Command{"threads", "", "every process's binder threads, as call chains across processes",
                kThreadsDetails, {}, false, Positionals::kNothing, "", runThreads},
        Command{"doctor", "[--threshold MS]",
                "find deadlocks, starved pools and calls that wait too long", kDoctorDetails,
                kDoctorOptions, false, Positionals::kNothing, "", runDoctor},
        Command{"completion", "bash", "the bash completion script, generated from this table",
                "Load it with: source <(transportctl completion bash)\n", {}, false,
                Positionals::kWords, "bash", runCompletion},
};

}  // namespace

// The span refers to the static array and stays valid until the program's static objects are
// destroyed, so callers may keep pointers to its entries.
std::span<const Command> commands() { return kCommands; }

int runCompletion(const Command& command, std::span<const std::string> args) {
    int exitCode = kExitOk;
    // Not parseOptionsOnly, which would reject the shell name as an unexpected argument. An empty
    // result covers help as well as errors, so the code to return is the one stored in exitCode.
    auto options = parseCommandLine(command, args, &exitCode);
    if (!options) return exitCode;
    // The count is tested first, so front() is never called on an empty list. No shell, two shells
    // or another word all end in the same usage error and exit 2.
    if (options->positionals.size() != 1 || options->positionals.front() != "bash") {
        return usageError(command, "give the shell: bash, the only one supported");
    }
    // The script is made from the table itself, so a new command or option needs no second edit
    // for completion. fputs writes it as plain text, where printf would interpret any percent sign
    // in it.
    std::fputs(bashCompletion("transportctl", kCommands).c_str(), stdout);
    return kExitOk;
}

}  // namespace transportctl
