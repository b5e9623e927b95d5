/*
 * Pins down how command-line words become options, positionals and numbers. parseOptions is run on
 * a small table of known options, and each row expects either a full result or one exact message
 * marked as a usage error. The number tests concentrate on the edges of each range, where a
 * wrapped or half-read value would otherwise pass.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <array>

#include "joined.h"

namespace transportctl {
namespace {

// The bool says whether the option takes a value, so one option of each sort covers both paths.
constexpr std::array kKnownOptions = {KnownOption{"--name", true}, KnownOption{"--async", false}};

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(ParseOptions, AcceptsEachFormAndSaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        bool optionsFirst;
        Options options;
        std::vector<std::string> positionals;
        std::string error;  // empty: must parse
        bool help = false;
    };
    // Only the first equals sign splits, so --name=a=b gives "a=b", and a lone dash is a
    // positional. With optionsFirst set, parsing stops at the first positional: the --name after
    // "stats" is passed through and does not count as given twice. In that mode "--" ends the
    // options and is dropped; otherwise it is an error.
    const Case cases[] = {
            {{"--name", "a/b", "--async"}, false, {{"--name", "a/b"}, {"--async", ""}}, {}, ""},
            {{"--name=a=b"}, false, {{"--name", "a=b"}}, {}, ""},
            {{"--name="}, false, {{"--name", ""}}, {}, ""},
            {{"x", "--async", "-"}, false, {{"--async", ""}}, {"x", "-"}, ""},
            {{"-h"}, false, {}, {}, "", true},
            {{"--name", "n", "stats", "--name", "y"},
             true,
             {{"--name", "n"}},
             {"stats", "--name", "y"},
             ""},
            {{"--", "--json", "x"}, true, {}, {"--json", "x"}, ""},
            {{"--"}, false, {}, {}, "'--' is not used by this command"},
            {{"--async=1"}, false, {}, {}, "--async takes no value"},
            {{"--name"}, false, {}, {}, "--name needs a value"},
            {{"--bogus"}, false, {}, {}, "unknown option --bogus"},
            {{"--async", "--async"}, false, {}, {}, "--async is given twice"},
            {{"--name=a", "--name", "b"}, false, {}, {}, "--name is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(transportctl_test::joined(c.args));
        InputError error;
        std::optional<ParsedOptions> parsed =
                parseOptions(c.args, kKnownOptions, c.optionsFirst, &error);
        // An empty expected error means the row must parse, so a failing row ends here before
        // parsed is used.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(error.message, c.error);
            EXPECT_TRUE(error.usage);
            continue;
        }
        ASSERT_TRUE(parsed) << error.message;
        EXPECT_EQ(parsed->options, c.options);
        EXPECT_EQ(parsed->positionals, c.positionals);
        EXPECT_EQ(parsed->helpWanted, c.help);
    }
}

TEST(ParseOptions, ValueTellsAbsentFromEmpty) {
    InputError error;
    const std::vector<std::string> args = {"--name="};
    auto parsed = parseOptions(args, kKnownOptions, false, &error);
    ASSERT_TRUE(parsed);
    // An empty value is still a value, while an option that was not given yields nothing. Callers
    // can therefore tell --name= from no --name.
    EXPECT_EQ(parsed->value("--name"), std::optional<std::string>(""));
    EXPECT_FALSE(parsed->value("--async"));
    EXPECT_FALSE(parsed->has("--async"));
}

TEST(ParseInt32, TakesDecimalRangeAndHexBitPatterns) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // Decimal text must fit the signed range, but hex gives the 32 bits directly: 0x80000000 is
    // INT32_MIN while decimal 2147483648, the same number, is refused. Hex takes no minus sign and
    // at most 32 bits, and text that is only partly a number is refused whole.
    const Case cases[] = {
            {"0", 0},
            {"-2147483648", INT32_MIN},
            {"2147483647", INT32_MAX},
            {"0x40000000", 0x40000000},
            {"0XfFfFfFfF", -1},
            {"0x80000000", INT32_MIN},
            {"2147483648", std::nullopt},
            {"-2147483649", std::nullopt},
            {"0x100000000", std::nullopt},
            {"", std::nullopt},
            {"0x", std::nullopt},
            {"12a", std::nullopt},
            {" 1", std::nullopt},
            {"-0x1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInt32(c.text), c.value);
    }
}

TEST(ParseUnsigned, KeepsToItsBounds) {
    // Both bounds are inclusive.
    EXPECT_EQ(parseUnsigned("1", 1, 3), 1u);
    EXPECT_EQ(parseUnsigned("3", 1, 3), 3u);
    EXPECT_FALSE(parseUnsigned("0", 1, 3));
    EXPECT_FALSE(parseUnsigned("4", 1, 3));
    EXPECT_FALSE(parseUnsigned("-1", 0, 3));
    // One more than UINT32_MAX. Cut to 32 bits it would become 0, which lies inside these bounds,
    // so the check must come before any narrowing.
    EXPECT_FALSE(parseUnsigned("4294967296", 0, UINT32_MAX));
}

}  // namespace
}  // namespace transportctl
