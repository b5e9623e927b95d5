/*
 * Takes command-line words through option parsing and then call building, and checks either the
 * finished call or the message. Both stages write to the same InputError, so a test sees the
 * failure of whichever stage stopped. The usage flag in it tells a misused option from a file that
 * could not be read.
 */
#include "call_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "joined.h"
#include "loopback_contract.h"

namespace transportctl {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns before makeCallRequest when parsing fails, so the first error is kept. The false lets
// options and positionals mix, as parseOptions then collects a word such as "stray" instead of
// stopping at it.
std::optional<CallRequest> request(const std::vector<std::string>& args, InputError* error) {
    auto options = parseOptions(args, callOptions(), false, error);
    if (!options) return std::nullopt;
    return makeCallRequest(*options, error);
}

TEST(MakeCallRequest, BuildsTheCallFromEachKindOfArgument) {
    struct Case {
        std::vector<std::string> args;
        Bytes data1, data2;
        int32_t param1, param2;
        bool withCallback;
        uint32_t timeoutMs;
    };
    // The first row fixes the defaults: no data, zero parameters, a callback and 5000 ms. Text and
    // hex options fill the same two byte fields. The --async row expects its flag bit joined to
    // the given 5, so neither may overwrite the other.
    const Case cases[] = {
            {{}, {}, {}, 0, 0, true, 5000},
            {{"--text1", "hi", "--data2", "cafe"}, {'h', 'i'}, {0xca, 0xfe}, 0, 0, true, 5000},
            {{"--data1", "", "--text2", ""}, {}, {}, 0, 0, true, 5000},
            {{"--param1", "-7", "--param2", "0x3"}, {}, {}, -7, 3, true, 5000},
            {{"--async", "--param2", "5"}, {}, {}, 0, kAsyncCallback | 5, true, 5000},
            {{"--no-callback", "--timeout", "0"}, {}, {}, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(transportctl_test::joined(c.args));
        InputError error;
        std::optional<CallRequest> made = request(c.args, &error);
        // Must be an ASSERT: the lines below dereference made.
        ASSERT_TRUE(made) << error.message;
        EXPECT_EQ(made->data1, c.data1);
        EXPECT_EQ(made->data2, c.data2);
        EXPECT_EQ(made->param1, c.param1);
        EXPECT_EQ(made->param2, c.param2);
        EXPECT_EQ(made->withCallback, c.withCallback);
        EXPECT_EQ(made->timeoutMs, c.timeoutMs);
    }
}

TEST(MakeCallRequest, NamesTheOptionThatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Offsets in hex errors count from after the prefix, so the first g of 0xgg is at 0, although
    // the message quotes the text with its prefix. The --file1 row names a conflict, not a problem
    // with file x.
    const Case cases[] = {
            {{"--data1", "abc"}, "bad hex for --data1 'abc': odd number of hexadecimal digits"},
            {{"--data2", "0xgg"},
             "bad hex for --data2 '0xgg': 'g' at offset 0 is not a hexadecimal digit"},
            {{"--data1", "00", "--file1", "x"}, "give only one of --data1, --text1 and --file1"},
            {{"--param2", "1.5"},
             "--param2 must be a 32-bit integer (decimal or 0x hex), not '1.5'"},
            {{"--timeout", "-1"}, "--timeout must be milliseconds from 0 to 3600000, not '-1'"},
            {{"--async", "--no-callback"},
             "--async asks for a callback, which --no-callback leaves out"},
            {{"stray"}, "unexpected argument 'stray'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        InputError error;
        EXPECT_FALSE(request(c.args, &error));
        EXPECT_EQ(error.message, c.error);
        EXPECT_TRUE(error.usage);
    }
}

TEST(MakeCallRequest, ReadsFilesAndReportsAnUnreadableOneAsBadInput) {
    // The process id in the name keeps test processes running at the same time off each other's
    // file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("transportctl-call-" + std::to_string(getpid()));
    { std::ofstream(path, std::ios::binary) << std::string("\0\1z", 3); }
    InputError error;
    std::optional<CallRequest> made = request({"--file2", path.string()}, &error);
    ASSERT_TRUE(made) << error.message;
    // The leading zero byte must survive. It was written with an explicit length of 3, since a
    // plain C string would have ended there.
    EXPECT_EQ(made->data2, (Bytes{0x00, 0x01, 'z'}));
    std::filesystem::remove(path);

    EXPECT_FALSE(request({"--file1", path.string()}, &error));
    EXPECT_EQ(error.message,
              "--file1: cannot open " + path.string() + ": No such file or directory");
    // The options were well formed and only the file failed, so this is not a usage error.
    EXPECT_FALSE(error.usage);
}

}  // namespace
}  // namespace transportctl
