#include "shell_command.h"

#include <gtest/gtest.h>

namespace transportctl {
namespace {

TEST(ParseShellCommand, UnderstandsEveryCommandAndRefusesTheRest) {
    const StatusSpec dead{EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT};
    struct Case {
        std::vector<std::string> args;
        std::optional<ShellRequest::Kind> kind;  // empty: refused with `error`
        uint32_t delayMs = 0;
        std::optional<StatusSpec> status = {};
        uint32_t count = 1;
        std::string error = "";
    };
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
            {{"help", "me"}, {}, 0, {}, 1, "help takes no arguments"},
            {{"stats", "x"}, {}, 0, {}, 1, "stats: unexpected 'x'"},
            {{"delay"}, {}, 0, {}, 1, "delay needs MS (0 clears it)"},
            {{"delay", "x"}, {}, 0, {}, 1, "delay: MS must be a whole number from 0 to 600000, not 'x'"},
            {{"delay", "600001"}, {}, 0, {}, 1,
             "delay: MS must be a whole number from 0 to 600000, not '600001'"},
            {{"delay", "5", "0"}, {}, 0, {}, 1, "delay: COUNT must be a whole number from 1, not '0'"},
            {{"delay", "5", "1", "2"}, {}, 0, {}, 1, "delay: unexpected '2'"},
            {{"fail"}, {}, 0, {}, 1, "fail needs STATUS (none clears it)"},
            {{"fail", "0"}, {}, 0, {}, 1, "fail: 0 is success, not an error status"},
            {{"fail", "dead-object", "2147483648"}, {}, 0, {}, 1,
             "fail: COUNT must be a whole number from 1, not '2147483648'"},
            {{"frob"}, {}, 0, {}, 1, "unknown command 'frob'"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) trace += arg + " ";
        SCOPED_TRACE(trace);
        std::string error;
        std::optional<ShellRequest> request = parseShellCommand(c.args, &error);
        if (!c.kind) {
            EXPECT_FALSE(request);
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_TRUE(request) << error;
        EXPECT_EQ(request->kind, *c.kind);
        EXPECT_EQ(request->delayMs, c.delayMs);
        EXPECT_EQ(request->status, c.status);
        EXPECT_EQ(request->count, c.count);
    }
}

}  // namespace
}  // namespace transportctl
