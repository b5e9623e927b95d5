// JSON for tests that check what transportctl writes, read by nlohmann/json (a parser
// that shares nothing with transportctl's writer) into a plain tree: the whole text
// must be one value, or reading fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transportctl_test {

// One JSON value and everything in it. A plain value.
struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    // Array items, or object member values beside `keys`, in the order written.
    std::vector<JsonValue> items;
    std::vector<std::string> keys;

    // The member `key` of an object; nothing when it is not an object or has no such key.
    const JsonValue* member(std::string_view key) const;
};

// The value `text` holds; nothing when it is not exactly one JSON value. `*error` says
// where reading stopped.
std::optional<JsonValue> readJson(std::string_view text, std::string* error);

}  // namespace transportctl_test
