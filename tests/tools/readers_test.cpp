// The readers that other tests check transportctl's JSON and SVG with: they must refuse
// what is not well formed, or those checks could not fail.
#include <gtest/gtest.h>

#include "json_reader.h"
#include "xml_check.h"

namespace transportctl_test {
namespace {

// The table checks only whether a text is accepted. The object read afterwards checks that the
// values arrive in the right fields with their escapes resolved.
TEST(ReadJson, ReadsValuesAndRefusesBrokenText) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
            {R"({"a": [1, -2.5e3, true, false, null], "b": {"c": "x\"\\\n\u0041"}})", true},
            {"  []  ", true},
            {"{}", true},
            {R"({"a": 1,})", false},
            {R"({"a" 1})", false},
            {R"([1 2])", false},
            {R"({"a": nan})", false},
            {R"("open)", false},
            {"{} {}", false},
            {"\"tab\tinside\"", false},
            {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(readJson(c.text, &error).has_value(), c.valid) << error;
    }
    std::string error;
    std::optional<JsonValue> json =
            readJson(R"({"n": 12.5, "s": "x\"y", "t": true, "l": [null]})", &error);
    ASSERT_TRUE(json) << error;
    // member returns a pointer into json, null for a key that is not there, as the last check
    // shows.
    EXPECT_EQ(json->member("n")->number, 12.5);
    EXPECT_EQ(json->member("s")->text, "x\"y");
    EXPECT_TRUE(json->member("t")->boolean);
    EXPECT_EQ(json->member("l")->items.at(0).kind, JsonValue::Kind::kNull);
    EXPECT_EQ(json->member("missing"), nullptr);
}

TEST(XmlElements, ListsElementsAndRefusesBrokenDocuments) {
    struct Case {
        const char* text;
        std::vector<std::string> elements;  // empty: refused
    };
    // Names are listed in the order of the opening tags, so g comes before the rect inside it and
    // text comes last. Each refused document breaks one rule, such as a tag left open, an unquoted
    // attribute, a bare '&' or a second root.
    const Case cases[] = {
            {R"(<svg a="1"><g><rect b='2'/></g><text>a &amp; b &#181;</text></svg>)",
             {"svg", "g", "rect", "text"}},
            {"<svg/>\n", {"svg"}},
            {"<svg><g></svg>", {}},
            {"<svg></g>", {}},
            {"<svg a=1/>", {}},
            {"<svg><text>a & b</text></svg>", {}},
            {"<svg><text>a < b</text></svg>", {}},
            {"<svg/><svg/>", {}},
            {"text<svg/>", {}},
            {"<svg a=\"x<y\"/>", {}},
            {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto elements = xmlElements(c.text, &error);
        // A refusal becomes the empty list. That cannot be confused with success, because a
        // well-formed document has at least its root element.
        EXPECT_EQ(elements.value_or(std::vector<std::string>{}), c.elements) << error;
    }
}

}  // namespace
}  // namespace transportctl_test
