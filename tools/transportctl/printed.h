// snprintf into a std::string, for the short numbers and lines of bench's output.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace transportctl {

// The text of `format` with `args`, cut at 255 characters.
template <typename... Args>
std::string printed(const char* format, Args... args) {
    char buffer[256];
    const int length = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, size_t(std::clamp(length, 0, int(sizeof buffer) - 1)));
}

}  // namespace transportctl
