// What a failed framework check writes before the process ends, as a death-test regex.
#pragma once

#include <string>

// The C library's report of the failed check in `header` whose message is `message`:
// the source and line of the check, then exactly the message.
inline std::string fatalReport(const std::string& header, const std::string& message) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (std::string(".?*+()[]{}|^$\\").find(c) != std::string::npos) out += '\\';
            out += c;
        }
        return out;
    };
#if defined(__GLIBC__)
    return escaped(header) + ":[0-9]+: Assertion `" + escaped(message) + "' failed\\.";
#else
    return escaped(header) + ":[0-9]+: " + escaped(message);
#endif
}
