/*
 * Splits arguments into options and positionals against a table of known options, and reads
 * numbers strictly from text. Parsing is one pass from left to right that stops at the first error
 * and leaves its message in *error. Option values stay strings in the result; a number is
 * converted separately, and text with anything left over after its digits is refused.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace transportctl {

bool ParsedOptions::has(std::string_view name) const { return value(name).has_value(); }

std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    for (const auto& [option, optionValue] : options) {
        if (option == name) return optionValue;
    }
    return std::nullopt;
}

std::optional<ParsedOptions> parseOptions(std::span<const std::string> args,
                                          std::span<const KnownOption> known, bool optionsFirst,
                                          InputError* error) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool optionsEnded = optionsFirst && !parsed.positionals.empty();
        // A lone "-" is too short to be an option and stays positional, so it can stand for a
        // standard stream.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            if (!optionsFirst) {
                *error = {"'--' is not used by this command"};
                return std::nullopt;
            }
            parsed.positionals.insert(parsed.positionals.end(), args.begin() + i + 1, args.end());
            break;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.helpWanted = true;
            continue;
        }
        // Only the first '=' splits: "--text1=a=b" gives the value "a=b". Without one, find
        // returns npos and substr yields the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        auto rule = std::find_if(known.begin(), known.end(),
                                 [&](const KnownOption& s) { return s.name == name; });
        if (rule == known.end()) {
            *error = {"unknown option " + name};
            return std::nullopt;
        }
        if (parsed.has(name)) {
            *error = {name + " is given twice"};
            return std::nullopt;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!rule->takesValue) {
                *error = {name + " takes no value"};
                return std::nullopt;
            }
            value = arg.substr(equals + 1);
        } else if (rule->takesValue) {
            if (i + 1 == args.size()) {
                *error = {name + " needs a value"};
                return std::nullopt;
            }
            // Taken as it stands, even with a leading dash, so "--param1 -5" works; the increment
            // keeps the loop from parsing the value again.
            value = args[++i];
        }
        parsed.options.emplace_back(name, std::move(value));
    }
    return parsed;
}

namespace {

template <typename T>
std::optional<T> parseWhole(std::string_view text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value, base);
    // from_chars skips no spaces and stops at the first character that does not fit, so "12ms"
    // leaves stop short of end and fails, as does an overflow.
    if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int32_t> parseInt32(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        // Read as unsigned so that the upper half fits: 0x80000000 becomes -2147483648. More than
        // 32 bits, as in 0x100000000, is an overflow and gives nothing.
        auto bits = parseWhole<uint32_t>(text.substr(2), 16);
        if (!bits) return std::nullopt;
        return static_cast<int32_t>(*bits);
    }
    return parseWhole<int32_t>(text, 10);
}

bool timeoutOption(const ParsedOptions& options, uint32_t* ms, InputError* error) {
    auto text = options.value("--timeout");
    // *ms is left untouched, so the caller's default stands.
    if (!text) return true;
    auto value = parseUnsigned(*text, 0, kMaxTimeoutMs);
    if (!value) {
        *error = {"--timeout must be milliseconds from 0 to " + std::to_string(kMaxTimeoutMs) +
                  ", not '" + *text + "'"};
        return false;
    }
    *ms = *value;
    return true;
}

std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t min, uint32_t max) {
    auto value = parseWhole<uint32_t>(text, 10);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

}  // namespace transportctl
