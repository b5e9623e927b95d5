// Arguments as one line, to label a table row in a test's trace.
#pragma once

#include <string>
#include <vector>

namespace transportctl_test {

inline std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace transportctl_test
