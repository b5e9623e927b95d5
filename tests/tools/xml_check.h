// A well-formedness check for the XML (SVG) documents transportctl writes: one root
// element, tags that nest, quoted attributes, text without a bare '<' or '&'. No DTDs,
// comments or processing instructions, which transportctl does not write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transportctl_test {

// The names of the elements of `text` in document order; nothing when it is not well
// formed, with `*error` saying where.
std::optional<std::vector<std::string>> xmlElements(std::string_view text, std::string* error);

}  // namespace transportctl_test
