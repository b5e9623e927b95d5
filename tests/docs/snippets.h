// The code a document quotes from the examples, and the marked regions of an example
// source: what keeps docs/guide.md and examples/ from drifting apart.
//
// A document quotes a region with a marker line, then a fenced code block:
//   <!-- examples/service.cpp: publish -->
//   ```cpp
//   ...
//   ```
// A source marks the region with two comment lines, `// [guide publish]` and
// `// [/guide publish]` (`#` instead of `//` in CMake files); the region is what lies between them, with the indentation
// that all its lines share taken off. Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docs_test {

struct Quote {
    std::string file;    // as written in the marker, e.g. "examples/service.cpp"
    std::string region;  // e.g. "publish"
    std::string code;    // the block's lines, each ending in '\n'
    int line = 0;        // the marker's line in the document, from 1
    int codeLine = 0;    // the block's first line of code
    int codeLines = 0;   // how many lines of code the block has
};

// Every quote of `markdown`, in order. A marker without a fenced block right after
// it, or a block that never closes, is an error: `*error` says where, and the result
// is empty.
std::vector<Quote> quotesIn(std::string_view markdown, std::string* error);

struct Region {
    std::string name;
    std::string code;  // dedented, each line ending in '\n'
    int line = 0;      // the opening marker's line, from 1
};

// Every marked region of `source`, in order. An unclosed, nested or repeated region is
// an error: `*error` says which, and the result is empty.
std::vector<Region> regionsIn(std::string_view source, std::string* error);

// What is wrong between a document's quotes and the sources they name, one line per
// fault: a file that cannot be read or is badly marked, a region that is not there, a
// quote that differs from its region, and (with `sources`, every file whose regions
// must be shown) a region nobody quotes. `read` gives a file's text by the name the
// quote uses, or nothing. Empty when all is well.
using ReadFile = std::function<std::optional<std::string>(const std::string& file)>;
std::vector<std::string> problemsWith(const std::vector<Quote>& quotes,
                                      const std::vector<std::string>& sources,
                                      const ReadFile& read);

// `markdown` with the code of every quote replaced by the region it names, as read by
// `read`; a quote whose region cannot be had stays as it is (problemsWith says why).
// The document as it is when its quotes cannot be read.
std::string refreshed(const std::string& markdown, const ReadFile& read);

}  // namespace docs_test
