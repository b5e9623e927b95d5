// refresh_guide_quotes [ROOT]: rewrites the quotes of ROOT/docs/guide.md (ROOT: the
// checkout this was built from) from the regions of examples/ they name, after a change
// to the examples, and says what it did. Exit code 1 when a quote cannot be refreshed.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "snippets.h"

namespace {

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path root = argc > 1 ? argv[1] : SOURCE_ROOT;
    const std::filesystem::path guide = root / "docs/guide.md";
    const std::optional<std::string> text = readFile(guide);
    if (!text) {
        std::cerr << "refresh_guide_quotes: cannot read " << guide.string() << "\n";
        return 1;
    }
    auto read = [&](const std::string& file) { return readFile(root / file); };
    const std::string fresh = docs_test::refreshed(*text, read);
    if (fresh != *text) {
        std::ofstream(guide, std::ios::binary | std::ios::trunc) << fresh;
        std::cout << guide.string() << ": quotes refreshed from examples/\n";
    } else {
        std::cout << guide.string() << ": quotes already match examples/\n";
    }
    std::string error;
    const auto problems = docs_test::problemsWith(docs_test::quotesIn(fresh, &error), {}, read);
    if (!error.empty()) std::cerr << "refresh_guide_quotes: docs/guide.md " << error << "\n";
    for (const std::string& problem : problems) {
        std::cerr << "refresh_guide_quotes: docs/guide.md " << problem << "\n";
    }
    return error.empty() && problems.empty() ? 0 : 1;
}
