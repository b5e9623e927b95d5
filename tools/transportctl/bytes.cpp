/*
 * Reads bytes from hexadecimal digits or from a file, and writes bytes back as text for people and
 * for JSON. parseHex and readFileBytes set `*error` only when they return nothing, so an empty
 * vector is a valid result and not a failure. describeBytes cuts long contents before it passes
 * them to hexText, so that a large payload stays cheap to show.
 */
#include "bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace transportctl {
namespace {

// Both limits fill the same room: 32 bytes take 64 hexadecimal digits.
constexpr size_t kShownText = 64;
constexpr size_t kShownHexBytes = 32;

// The failure value is -1 because 0 is a valid digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSeparator(char c) { return c == ' ' || c == ':' || c == '-'; }

std::string countText(size_t count) {
    return "(" + std::to_string(count) + (count == 1 ? " byte)" : " bytes)");
}

}  // namespace

std::optional<std::vector<uint8_t>> parseHex(std::string_view text, std::string* error) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;  // the first digit of a pair, while its second is awaited
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A separator is skipped only between pairs: "ca fe" is accepted, while "c afe" fails at
        // offset 1.
        if (isSeparator(c) && high < 0) continue;
        const int digit = hexValue(c);
        if (digit < 0) {
            *error = isSeparator(c)
                             ? "separator inside a pair of digits at offset " + std::to_string(i)
                             : std::string("'") + c + "' at offset " + std::to_string(i) +
                                       " is not a hexadecimal digit";
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "ca" `high` is 12 and `digit` is 10, which gives 12 * 16 + 10 = 202, or 0xca.
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        *error = "odd number of hexadecimal digits";
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, std::string* error) {
    const bool standardInput = path == "-";
    FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    // fread returns 0 both at the end of the file and on an error, so the loop alone cannot tell
    // them apart; ferror does that afterwards.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno. ferror too must be asked while the stream is
    // still open.
    const int readErrno = errno;
    if (!standardInput) std::fclose(file);
    if (failed) {
        *error = "cannot read " + path + ": " + std::strerror(readErrno);
        return std::nullopt;
    }
    return bytes;
}

std::string hexText(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

std::string describeBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "empty";
    bool printable = true;
    // One byte outside 0x20 to 0x7e, such as a newline or part of a UTF-8 character, turns the
    // whole description into hexadecimal.
    for (uint8_t byte : bytes) printable = printable && byte >= 0x20 && byte < 0x7f;
    std::string text;
    if (printable) {
        const size_t shown = std::min(bytes.size(), kShownText);
        text = "\"" + std::string(bytes.begin(), bytes.begin() + shown);
        text += shown < bytes.size() ? "...\"" : "\"";
    } else {
        const size_t shown = std::min(bytes.size(), kShownHexBytes);
        text = hexText(std::span(bytes).first(shown));
        if (shown < bytes.size()) text += "...";
    }
    // The count is of the full contents, not of the part shown.
    return text + " " + countText(bytes.size());
}

}  // namespace transportctl
