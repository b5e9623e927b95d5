/*
 * Turns the words of a shell command into a ShellRequest, or into an error text and no request.
 * The verb sets the kind and the largest number of words allowed, then its arguments are checked
 * from left to right, and surplus words are looked for last. Nothing is carried out here; the
 * request only describes what was asked.
 */
#include "shell_command.h"

#include <limits>

#include "command_line.h"

namespace transportctl {
namespace {

// The largest int32_t value, although the count itself is stored unsigned.
constexpr uint32_t kMaxCount = std::numeric_limits<int32_t>::max();

bool parseCount(const std::vector<std::string>& args, size_t at, ShellRequest* request,
                std::string* error) {
    // COUNT is optional: without it the request keeps its default of 1. The caller has already
    // read args[0], so the error texts below can name the verb.
    if (args.size() <= at) return true;
    auto count = parseUnsigned(args[at], 1, kMaxCount);
    if (!count) {
        *error = args[0] + ": COUNT must be a whole number from 1, not '" + args[at] + "'";
        return false;
    }
    request->count = *count;
    return true;
}

}  // namespace

std::optional<ShellRequest> parseShellCommand(const std::vector<std::string>& args,
                                              std::string* error) {
    ShellRequest request;
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        if (args.size() > 1) {
            *error = "help takes no arguments";
            return std::nullopt;
        }
        // A fresh request already has the kind kHelp, so nothing needs to be set.
        return request;
    }
    const std::string& verb = args[0];
    size_t most = 1;  // the largest number of words the command takes
    if (verb == "stats") {
        request.kind = ShellRequest::kStats;
    } else if (verb == "reset") {
        request.kind = ShellRequest::kReset;
    } else if (verb == "delay") {
        request.kind = ShellRequest::kDelay;
        most = 3;
        // This has to come before args[1] is read, since the check for surplus words only limits
        // the length from above.
        if (args.size() < 2) {
            *error = "delay needs MS (0 clears it)";
            return std::nullopt;
        }
        auto ms = parseUnsigned(args[1], 0, kMaxDelayMs);
        if (!ms) {
            *error = "delay: MS must be a whole number from 0 to " + std::to_string(kMaxDelayMs) +
                     ", not '" + args[1] + "'";
            return std::nullopt;
        }
        request.delayMs = *ms;
        if (!parseCount(args, 2, &request, error)) return std::nullopt;
    } else if (verb == "fail") {
        request.kind = ShellRequest::kFail;
        most = 3;
        if (args.size() < 2) {
            *error = "fail needs STATUS (none clears it)";
            return std::nullopt;
        }
        // "none" leaves the status empty, which stands for clearing. A COUNT after it is still
        // parsed, so "fail none x" is an error.
        if (args[1] != "none") {
            std::string why;
            request.status = parseErrorStatus(args[1], &why);
            if (!request.status) {
                *error = "fail: " + why;
                return std::nullopt;
            }
        }
        if (!parseCount(args, 2, &request, error)) return std::nullopt;
    } else {
        *error = "unknown command '" + verb + "'";
        return std::nullopt;
    }
    // Having more than `most` words guarantees that args[most] exists. For "stats now" the limit
    // is 1, and the message names 'now'.
    if (args.size() > most) {
        *error = verb + ": unexpected '" + args[most] + "'";
        return std::nullopt;
    }
    return request;
}

const char* shellCommandHelp() {
    return "commands of the transportctl example service:\n"
           "  stats                 what the service has served, and pending injections\n"
           "  reset                 zero the statistics and drop pending injections\n"
           "  delay MS [COUNT]      answer the next COUNT calls (default 1) MS ms late;\n"
           "                        delay 0 clears it\n"
           "  fail STATUS [COUNT]   answer the next COUNT calls (default 1) with STATUS:\n"
           "                        a transport status by name or number (dead-object,\n"
           "                        failed-transaction, -32), an exception (EX_SECURITY,\n"
           "                        illegal-argument) or specific:N for service-specific\n"
           "                        error N; fail none clears it\n"
           "  help                  this text\n";
}

}  // namespace transportctl
