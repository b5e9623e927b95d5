// Parsing of transportctl's command lines: options with or without a value, numbers.
//
// Pure functions over strings; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transportctl {

// One option a command accepts: "--name" with a value, or a flag such as "--async".
// A constant of the command table.
struct KnownOption {
    std::string_view name;
    bool takesValue;
    // The value names a file (shell completion offers file names).
    bool takesPath = false;
};

// What shell completion offers for a command's positional arguments.
enum class Positionals { kNothing, kServiceNames, kWords };

// One entry of the command table: constant, shared by every thread.
struct Command {
    std::string_view name;
    // The options and arguments, as shown after "transportctl NAME".
    std::string_view usage;
    // One line for the command list.
    std::string_view summary;
    // More lines for "transportctl NAME --help"; may be empty.
    std::string_view details;
    std::span<const KnownOption> options;
    // The first positional argument or "--" ends the options: for commands that pass
    // their arguments on to a service.
    bool optionsFirst = false;
    Positionals positionals = Positionals::kNothing;
    // The words offered for positional arguments with Positionals::kWords, space-separated.
    std::string_view words;
    int (*run)(const Command& command, std::span<const std::string> args) = nullptr;
};

// The options and positional arguments of one command line, in the order given. A
// plain value, used by one thread at a time.
struct ParsedOptions {
    // Each option given, with its value ("" for a flag). No option appears twice.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positionals;
    bool helpWanted = false;

    bool has(std::string_view name) const;
    // The value of `name`, or nothing when it was not given.
    std::optional<std::string> value(std::string_view name) const;
};

// A failure to understand the command line or its input. `usage` failures are the
// user's wording (exit 2, with the usage line); the others are failures of the input
// itself, such as an unreadable file (exit 1). A plain value.
struct InputError {
    std::string message;
    bool usage = true;
};

// Parses `args` against `known`. Options may be given as "--name VALUE" or
// "--name=VALUE"; "-h" and "--help" set helpWanted. When `optionsFirst`, the first
// positional argument and "--" end the options and everything after them is
// positional (for commands that pass arguments on to a service).
std::optional<ParsedOptions> parseOptions(std::span<const std::string> args,
                                          std::span<const KnownOption> known, bool optionsFirst,
                                          InputError* error);

// The longest --timeout a command accepts: an hour.
constexpr uint32_t kMaxTimeoutMs = 3600 * 1000;
// --timeout MS from 0 to kMaxTimeoutMs into `*ms` when it was given; false with
// `*error` saying why when it is not such a number.
bool timeoutOption(const ParsedOptions& options, uint32_t* ms, InputError* error);

// A signed 32-bit value: decimal in [-2147483648, 2147483647], or "0x" hexadecimal up
// to 0xffffffff read as a bit pattern (0xffffffff is -1).
std::optional<int32_t> parseInt32(std::string_view text);
// A decimal value in [min, max].
std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t min, uint32_t max);

}  // namespace transportctl
