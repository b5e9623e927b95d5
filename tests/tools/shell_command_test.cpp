/*
 * Passes argument lists to parseShellCommand and compares either the request it returns or the
 * error text it fills in. Accepted and refused lists are kept in two tables, with the limits of
 * each number on both sides: the last value allowed in the first table and the next one in the
 * second.
 */
#include "shell_command.h"

#include <gtest/gtest.h>

#include "joined.h"

namespace transportctl {
namespace {

using transportctl_test::joined;

TEST(ParseShellCommand, UnderstandsEveryCommand) {
    const ErrorStatus dead{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT};
    // The defaults are what a request must hold when the arguments do not set a field: no delay,
    // no status and a count of one call.
    struct Case {
        std::vector<std::string> args;
        ShellRequest::Kind kind;
        uint32_t delayMs = 0;
        std::optional<ErrorStatus> status = {};
        uint32_t count = 1;
    };
    // No arguments at all mean help. A name and its number must give the same status, as
    // "dead-object" and "-32" do, and "fail none" is accepted with no status, which is how an
    // error is cleared. The largest count, 2147483647, is the greatest 32-bit signed value.
    const Case cases[] = {
            {{}, ShellRequest::kHelp},
            {{"help"}, ShellRequest::kHelp},
            {{"stats"}, ShellRequest::kStats},
            {{"reset"}, ShellRequest::kReset},
            {{"delay", "100"}, ShellRequest::kDelay, 100},
            {{"delay", "100", "3"}, ShellRequest::kDelay, 100, {}, 3},
            {{"delay", "0"}, ShellRequest::kDelay, 0},
            {{"delay", "600000"}, ShellRequest::kDelay, 600000},
            {{"fail", "dead-object"}, ShellRequest::kFail, 0, dead},
            {{"fail", "-32", "2147483647"}, ShellRequest::kFail, 0, dead, 2147483647},
            {{"fail", "none"}, ShellRequest::kFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::string error;
        std::optional<ShellRequest> request = parseShellCommand(c.args, &error);
        // Fatal, because the checks below dereference the request.
        ASSERT_TRUE(request) << error;
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->delayMs, c.delayMs);
        EXPECT_EQ(request->status, c.status);
        EXPECT_EQ(request->count, c.count);
    }
}

TEST(ParseShellCommand, SaysWhatIsWrongWithTheRest) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A delay of 0 is valid because it clears, but a count of 0 is refused. "fail 0" is a readable
    // number and still refused, since 0 means success. Messages start with the command and quote
    // the argument at fault, so a caller sees which of several was wrong.
    const Case cases[] = {
            {{"help", "me"}, "help takes no arguments"},
            {{"stats", "x"}, "stats: unexpected 'x'"},
            {{"delay"}, "delay needs MS (0 clears it)"},
            {{"delay", "x"}, "delay: MS must be a whole number from 0 to 600000, not 'x'"},
            {{"delay", "600001"},
             "delay: MS must be a whole number from 0 to 600000, not '600001'"},
            {{"delay", "5", "0"}, "delay: COUNT must be a whole number from 1, not '0'"},
            {{"delay", "5", "1", "2"}, "delay: unexpected '2'"},
            {{"fail"}, "fail needs STATUS (none clears it)"},
            {{"fail", "0"}, "fail: 0 is success, not an error status"},
            {{"fail", "dead-object", "2147483648"},
             "fail: COUNT must be a whole number from 1, not '2147483648'"},
            {{"frob"}, "unknown command 'frob'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::string error;
        EXPECT_FALSE(parseShellCommand(c.args, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace transportctl
