// The quote checker itself: a quote that drifts from its example, or markers that fall
// apart, must be caught, and a faithful quote must pass.
#include <gtest/gtest.h>

#include <map>

#include "snippets.h"

namespace docs_test {
namespace {

constexpr char kSource[] =
        "int main() {\n"
        "    // [guide start]\n"
        "    start();\n"
        "    if (ready) {\n"
        "        go();\n"
        "    }\n"
        "    // [/guide start]\n"
        "}\n";

std::string documentQuoting(const std::string& code, const std::string& region = "start") {
    return "Intro.\n\n<!-- examples/a.cpp: " + region + " -->\n```cpp\n" + code + "```\n\nMore.\n";
}

// One document with the files it is checked against, and the single problem expected from them.
struct Case {
    const char* what;
    std::string document;
    std::map<std::string, std::string> files;  // what each file holds; absent: unreadable
    std::vector<std::string> sources;          // files whose regions must all be quoted
    const char* problem;                       // a part of the one problem, or "" for none
};

// Runs each case through quotesIn and then problemsWith, as the guide's own test does. The count
// is checked as well as the text, so a fault reported twice, or one that brings a second with it,
// fails too.
TEST(QuoteCheck, FindsWhatIsWrongAndOnlyThat) {
    // What regionsIn makes of the region in kSource: the call inside the `if` had 8 spaces and
    // keeps 4.
    const std::string faithful = "start();\nif (ready) {\n    go();\n}\n";
    // Cases with an empty `sources` look only at what the quotes name, so an unquoted region would
    // go unnoticed there; the last case has no quotes and depends on `sources` alone.
    const Case cases[] = {
            {"a faithful quote, indentation taken off", documentQuoting(faithful),
             {{"examples/a.cpp", kSource}}, {"examples/a.cpp"}, ""},
            {"one character drifted", documentQuoting("start();\nif (ready) {\n    go(1);\n}\n"),
             {{"examples/a.cpp", kSource}}, {}, "differs from the code at examples/a.cpp:2"},
            {"a line missing", documentQuoting("start();\n"), {{"examples/a.cpp", kSource}}, {},
             "differs"},
            {"a region that is not there", documentQuoting(faithful, "stop"),
             {{"examples/a.cpp", kSource}}, {}, "line 3: examples/a.cpp 'stop': no such region"},
            {"a file that cannot be read", documentQuoting(faithful), {}, {},
             "examples/a.cpp: cannot be read"},
            {"a region never closed", documentQuoting(faithful),
             {{"examples/a.cpp", "// [guide start]\nx;\n"}}, {}, "region 'start' never closes"},
            {"a region inside another", documentQuoting(faithful),
             {{"examples/a.cpp", "// [guide start]\n// [guide inner]\n"}}, {},
             "region 'inner' opens inside 'start'"},
            {"a region marked twice", documentQuoting(faithful),
             {{"examples/a.cpp",
               std::string(kSource) + "// [guide start]\n// [/guide start]\n"}},
             {}, "region 'start' is marked twice"},
            {"a close without an open", documentQuoting(faithful),
             {{"examples/a.cpp", "// [/guide start]\n"}}, {}, "closes without being open"},
            {"a CMake file's region", documentQuoting("x()\n"),
             {{"examples/a.cpp", "# [guide start]\n  x()\n  # [/guide start]\n"}}, {}, ""},
            {"a marked region nobody quotes", "No quotes.\n", {{"examples/a.cpp", kSource}},
             {"examples/a.cpp"}, "examples/a.cpp:2: region 'start' is marked but never quoted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::vector<Quote> quotes = quotesIn(c.document, &error);
        // The documents here are well formed; the faults lie in the files or in how the quotes
        // compare with them.
        ASSERT_EQ(error, "");
        const auto problems = problemsWith(quotes, c.sources, [&](const std::string& file) {
            auto found = c.files.find(file);
            // A file left out of the map reads as nullopt, which stands for one that cannot be
            // opened.
            return found == c.files.end() ? std::nullopt : std::optional(found->second);
        });
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            // Fatal, because front() below needs an element; it also ends the test, leaving later
            // cases unrun.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems.front().find(c.problem), std::string::npos) << problems.front();
        }
    }
}

TEST(QuoteCheck, ReadsEveryQuoteWithItsPlace) {
    std::string error;
    const auto quotes = quotesIn(
            "<!-- examples/a.cpp: one -->\n```cpp\nx;\n```\ntext\n"
            "<!-- examples/b.h: two -->\n```cpp\n\ny;\n```\n",
            &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].file, "examples/a.cpp");
    EXPECT_EQ(quotes[0].region, "one");
    EXPECT_EQ(quotes[0].code, "x;\n");
    EXPECT_EQ(quotes[0].line, 1);
    EXPECT_EQ(quotes[0].codeLine, 3);
    EXPECT_EQ(quotes[0].codeLines, 1);
    EXPECT_EQ(quotes[1].file, "examples/b.h");
    EXPECT_EQ(quotes[1].code, "\ny;\n");
    EXPECT_EQ(quotes[1].line, 6);
    EXPECT_EQ(quotes[1].codeLine, 8);
    EXPECT_EQ(quotes[1].codeLines, 2);
}

// One quote grows from 1 line to 4, one shrinks from 2 to 1 and one names a missing region. Line
// numbers taken before the change would go wrong if the quotes were replaced from the top.
TEST(QuoteCheck, RefreshingMakesEveryQuoteItsRegionAndLeavesTheRestAlone) {
    const std::map<std::string, std::string> files = {
            {"examples/a.cpp", kSource},
            {"examples/b.cpp", "// [guide one]\nfirst();\n// [/guide one]\n"}};
    auto read = [&](const std::string& file) -> std::optional<std::string> {
        auto found = files.find(file);
        return found == files.end() ? std::nullopt : std::optional(found->second);
    };
    // Ends without a newline on purpose: the refreshed text must not gain one.
    const std::string stale =
            "# Title\n\n<!-- examples/a.cpp: start -->\n```cpp\nstart();\n```\n\ntext\n"
            "<!-- examples/b.cpp: one -->\n```cpp\nold();\nolder();\n```\n"
            "<!-- examples/b.cpp: gone -->\n```cpp\nkept();\n```\nend";
    const std::string fresh = refreshed(stale, read);
    EXPECT_EQ(fresh,
              "# Title\n\n<!-- examples/a.cpp: start -->\n```cpp\nstart();\nif (ready) {\n"
              "    go();\n}\n```\n\ntext\n"
              "<!-- examples/b.cpp: one -->\n```cpp\nfirst();\n```\n"
              "<!-- examples/b.cpp: gone -->\n```cpp\nkept();\n```\nend");
    std::string error;
    const auto problems = problemsWith(quotesIn(fresh, &error), {}, read);
    // Only the quote left as it was may remain a problem, which shows that the two others now
    // equal their regions.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("'gone': no such region"), std::string::npos) << problems[0];
    // A second refresh changes nothing.
    EXPECT_EQ(refreshed(fresh, read), fresh);
}

TEST(QuoteCheck, RefusesAMarkerWithoutAWholeCodeBlock) {
    const struct {
        const char* document;
        const char* error;
    } cases[] = {
            {"<!-- examples/a.cpp: one -->\ntext\n", "line 1: a quote marker without a code block"},
            {"\n<!-- examples/a.cpp: one -->\n```cpp\nx;\n", "line 2: the code block never closes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        std::string error;
        EXPECT_TRUE(quotesIn(c.document, &error).empty());
        // A substring is enough, as the first message goes on after the part given here.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace docs_test
