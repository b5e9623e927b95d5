/*
 * Turns the document and the example sources into comparable text: both are split into lines, and
 * a quote's or region's code is rebuilt with '\n' after each line, so a quote is checked by plain
 * string equality. The parsers report failure only by writing to `*error` and never clear it, so a
 * caller must pass an empty string and look at it afterwards. Checking reads the sources through
 * the caller's `read` and collects problems; refreshing uses the same parsers but splices region
 * code into the document's lines.
 */
#include "snippets.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace docs_test {
namespace {

// A final newline ends the last line and starts no empty one: "a\n\nb\n" gives "a", "" and "b",
// and empty text gives no lines. Whether the text ended in a newline is therefore lost here, and
// refreshed() has to restore it.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Takes off the leading spaces that every non-blank line has.
std::string dedented(const std::vector<std::string>& lines) {
    // npos is the largest size_t, so the first non-blank line's indent replaces it. With indents
    // of 4, 4, 8 and 4 the result is 4, and the third line keeps 4 spaces.
    size_t common = std::string::npos;
    for (const std::string& line : lines) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent != std::string::npos) common = std::min(common, indent);
    }
    std::string code;
    for (const std::string& line : lines) {
        // A blank line may be shorter than the common indent, where substr would throw, so it
        // becomes a bare newline. This also covers a body with blank lines only, where `common` is
        // still npos.
        if (line.find_first_not_of(' ') != std::string::npos) code += line.substr(common);
        code += '\n';
    }
    return code;
}

std::optional<std::string> markerName(const std::string& line, const std::regex& pattern) {
    std::smatch match;
    // The whole line has to match, so a marker with other text after its bracket counts as
    // ordinary code.
    if (!std::regex_match(line, match, pattern)) return std::nullopt;
    return match[1].str();
}

}  // namespace

std::vector<Quote> quotesIn(std::string_view markdown, std::string* error) {
    static const std::regex kMarker(R"(<!-- (examples/[^ :]+): ([A-Za-z0-9_-]+) -->)");
    const std::vector<std::string> lines = linesOf(markdown);
    std::vector<Quote> quotes;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, kMarker)) continue;
        const int markerLine = int(i) + 1;
        // rfind with position 0 is a prefix test, so the opening fence may name a language, as in
        // "```cpp".
        if (i + 1 >= lines.size() || lines[i + 1].rfind("```", 0) != 0) {
            *error = "line " + std::to_string(markerLine) + ": a quote marker without a code block after it";
            return {};
        }
        Quote quote{match[1].str(), match[2].str(), "", markerLine, markerLine + 2, 0};
        size_t j = i + 2;
        // Only a line of exactly three backticks closes the block; anything else, even "```cpp",
        // is code.
        for (; j < lines.size() && lines[j] != "```"; ++j) quote.code += lines[j] + '\n';
        if (j >= lines.size()) {
            *error = "line " + std::to_string(markerLine) + ": the code block never closes";
            return {};
        }
        quote.codeLines = int(j - (i + 2));
        quotes.push_back(std::move(quote));
        // Goes on after the closing fence, so a marker shown inside a block is not taken for a
        // quote.
        i = j;
    }
    return quotes;
}

std::vector<Region> regionsIn(std::string_view source, std::string* error) {
    static const std::regex kOpen(R"( *(?://|#) \[guide ([A-Za-z0-9_-]+)\])");
    static const std::regex kClose(R"( *(?://|#) \[/guide ([A-Za-z0-9_-]+)\])");
    const std::vector<std::string> lines = linesOf(source);
    std::vector<Region> regions;
    std::optional<Region> open;
    std::vector<std::string> body;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        if (auto name = markerName(lines[i], kOpen)) {
            if (open) {
                *error = where + "region '" + *name + "' opens inside '" + open->name + "'";
                return {};
            }
            // `regions` holds closed regions only; one still open was dealt with above. Names must
            // be unique because the lookups by name take the first match.
            for (const Region& done : regions) {
                if (done.name == *name) {
                    *error = where + "region '" + *name + "' is marked twice";
                    return {};
                }
            }
            open = Region{*name, "", int(i) + 1};
            body.clear();
        } else if (auto closing = markerName(lines[i], kClose)) {
            // Also catches a close whose name differs from the region that is open.
            if (!open || open->name != *closing) {
                *error = where + "region '" + *closing + "' closes without being open";
                return {};
            }
            open->code = dedented(body);
            regions.push_back(std::move(*open));
            // Moving from the optional leaves it engaged, so without the reset the next opening
            // marker would count as nested.
            open.reset();
        } else if (open) {
            body.push_back(lines[i]);
        }
    }
    if (open) {
        *error = "line " + std::to_string(open->line) + ": region '" + open->name + "' never closes";
        return {};
    }
    return regions;
}

std::vector<std::string> problemsWith(const std::vector<Quote>& quotes,
                                      const std::vector<std::string>& sources,
                                      const ReadFile& read) {
    std::vector<std::string> problems;
    // Each file is read and parsed once; a file that fails is reported once.
    std::map<std::string, std::optional<std::vector<Region>>> parsed;
    // Returns a reference into the map, which stays valid when later files are added because
    // std::map does not move its elements.
    auto regionsOf = [&](const std::string& file) -> const std::optional<std::vector<Region>>& {
        auto found = parsed.find(file);
        if (found != parsed.end()) return found->second;
        // The empty entry is stored before reading, so a file that fails is found as nullopt next
        // time and adds no second problem.
        std::optional<std::vector<Region>>& entry = parsed[file];
        std::optional<std::string> text = read(file);
        if (!text) {
            problems.push_back(file + ": cannot be read");
            return entry;
        }
        std::string error;
        std::vector<Region> regions = regionsIn(*text, &error);
        if (!error.empty()) {
            problems.push_back(file + ": " + error);
            return entry;
        }
        entry = std::move(regions);
        return entry;
    };
    std::set<std::pair<std::string, std::string>> quoted;
    for (const Quote& quote : quotes) {
        const std::string where = "line " + std::to_string(quote.line) + ": " + quote.file + " '" +
                                  quote.region + "'";
        // Noted before the region is looked up, so that a quote that has drifted still counts as
        // quoting it and is not reported again below.
        quoted.emplace(quote.file, quote.region);
        const auto& regions = regionsOf(quote.file);
        if (!regions) continue;
        auto region = std::find_if(regions->begin(), regions->end(),
                                   [&](const Region& r) { return r.name == quote.region; });
        if (region == regions->end()) {
            problems.push_back(where + ": no such region");
        } else if (region->code != quote.code) {
            problems.push_back(where + ": the quote differs from the code at " + quote.file + ":" +
                               std::to_string(region->line) + "; copy it from there");
        }
    }
    for (const std::string& file : sources) {
        const auto& regions = regionsOf(file);
        if (!regions) continue;
        for (const Region& region : *regions) {
            if (!quoted.count({file, region.name})) {
                problems.push_back(file + ":" + std::to_string(region.line) + ": region '" +
                                   region.name + "' is marked but never quoted");
            }
        }
    }
    return problems;
}

std::string refreshed(const std::string& markdown, const ReadFile& read) {
    std::string error;
    const std::vector<Quote> quotes = quotesIn(markdown, &error);
    // Without reliable positions nothing can be replaced, so the text goes back untouched.
    if (!error.empty()) return markdown;
    std::vector<std::string> lines = linesOf(markdown);
    std::map<std::string, std::vector<Region>> regionsOf;
    // From the last quote to the first, so that the line numbers of the others hold.
    for (auto quote = quotes.rbegin(); quote != quotes.rend(); ++quote) {
        if (!regionsOf.count(quote->file)) {
            std::optional<std::string> text = read(quote->file);
            std::string badMarks;
            // An unreadable file and a badly marked one both leave an empty list, so their quotes
            // are skipped below and the file is not read again.
            regionsOf[quote->file] = text ? regionsIn(*text, &badMarks) : std::vector<Region>{};
        }
        const std::vector<Region>& regions = regionsOf[quote->file];
        auto region = std::find_if(regions.begin(), regions.end(),
                                   [&](const Region& r) { return r.name == quote->region; });
        if (region == regions.end()) continue;
        std::vector<std::string> code = linesOf(region->code);
        auto first = lines.begin() + (quote->codeLine - 1);
        lines.erase(first, first + quote->codeLines);
        lines.insert(lines.begin() + (quote->codeLine - 1), code.begin(), code.end());
    }
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    // The loop ended each line with a newline; the last one goes if the document had none.
    if (!markdown.empty() && markdown.back() != '\n') text.pop_back();
    return text;
}

}  // namespace docs_test
