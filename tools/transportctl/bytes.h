// Byte vectors on the command line: read from hexadecimal, text or a file, and shown
// to a person.
//
// Pure functions, except readFileBytes, which reads a file; all are safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace transportctl {

// Bytes from hexadecimal digits in pairs ("cafe01", "0xCAFE01"); spaces, ':' and '-'
// between the pairs are ignored. On failure `*error` says what is wrong and where.
std::optional<std::vector<uint8_t>> parseHex(std::string_view text, std::string* error);

// The whole content of `path` ("-" reads standard input). On failure `*error` names
// the path and the reason.
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, std::string* error);

// Every byte as two lower-case hexadecimal digits: "cafe01".
std::string hexText(std::span<const uint8_t> bytes);

// A short description for a person: `empty`, `"text" (5 bytes)` when every byte is
// printable ASCII, else hexadecimal with the count, `cafe01 (3 bytes)`. Long contents
// are cut after the first bytes and marked with "...".
std::string describeBytes(const std::vector<uint8_t>& bytes);

}  // namespace transportctl
