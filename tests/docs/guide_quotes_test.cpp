// docs/guide.md shows the examples' code as it is: every quote in it is the marked
// region of examples/ it names, and every marked region is quoted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "snippets.h"

namespace docs_test {
namespace {

const std::filesystem::path kRoot = SOURCE_ROOT;

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GuideQuotes, AreTheExamplesCode) {
    const std::optional<std::string> guide = readFile(kRoot / "docs/guide.md");
    ASSERT_TRUE(guide) << "docs/guide.md cannot be read";
    std::string error;
    const std::vector<Quote> quotes = quotesIn(*guide, &error);
    ASSERT_EQ(error, "") << "docs/guide.md: " << error;
    // The guide walks through the service and the client with their code.
    EXPECT_GE(quotes.size(), 8u);

    std::vector<std::string> sources;
    for (const auto& entry : std::filesystem::directory_iterator(kRoot / "examples")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".cpp" || extension == ".h" || entry.path().filename() == "CMakeLists.txt") {
            sources.push_back("examples/" + entry.path().filename().string());
        }
    }
    ASSERT_FALSE(sources.empty());
    for (const std::string& problem : problemsWith(quotes, sources, [](const std::string& file) {
             return readFile(kRoot / file);
         })) {
        ADD_FAILURE() << "docs/guide.md " << problem
                      << " (after a change to examples/, refresh_guide_quotes rewrites the "
                         "guide's quotes from it)";
    }
}

}  // namespace
}  // namespace docs_test
