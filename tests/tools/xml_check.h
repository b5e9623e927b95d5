// A well-formedness check for the XML (SVG) documents transportctl writes, by xmllint
// from libxml2, a parser that shares nothing with transportctl's writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transportctl_test {

// The names of the elements of `text` in document order; nothing when it is not well
// formed, with `*error` saying where (xmllint's first complaint).
std::optional<std::vector<std::string>> xmlElements(std::string_view text, std::string* error);

}  // namespace transportctl_test
