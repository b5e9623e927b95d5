/*
 * Parses text with nlohmann/json and copies the result into a tree of JsonValue, so tests need not
 * touch the library's types. Parse errors arrive as exceptions and leave as an empty result with a
 * message.
 */
#include "json_reader.h"

#include <nlohmann/json.hpp>

namespace transportctl_test {
namespace {

// Calls itself for each array item and object member. The ordered_json type keeps members as
// written, where the plain json type would sort them by key.
JsonValue converted(const nlohmann::ordered_json& json) {
    JsonValue value;
    switch (json.type()) {
        case nlohmann::json::value_t::null: value.kind = JsonValue::Kind::kNull; break;
        case nlohmann::json::value_t::boolean:
            value.kind = JsonValue::Kind::kBool;
            value.boolean = json.get<bool>();
            break;
        // All numbers become double, so integers beyond 2^53 may be rounded: 9007199254740993
        // reads as 9007199254740992.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            value.kind = JsonValue::Kind::kNumber;
            value.number = json.get<double>();
            break;
        case nlohmann::json::value_t::string:
            value.kind = JsonValue::Kind::kString;
            value.text = json.get<std::string>();
            break;
        case nlohmann::json::value_t::array:
            value.kind = JsonValue::Kind::kArray;
            for (const auto& item : json) value.items.push_back(converted(item));
            break;
        case nlohmann::json::value_t::object:
            value.kind = JsonValue::Kind::kObject;
            for (const auto& [key, member] : json.items()) {
                // Key and value are pushed together, so the same index finds both; member()
                // depends on that.
                value.keys.push_back(key);
                value.items.push_back(converted(member));
            }
            break;
        default: break;
    }
    return value;
}

}  // namespace

const JsonValue* JsonValue::member(std::string_view key) const {
    if (kind != Kind::kObject) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Points into this value's own items, so it is good only while this value lives unchanged.
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

std::optional<JsonValue> readJson(std::string_view text, std::string* error) {
    try {
        return converted(nlohmann::ordered_json::parse(text));
    } catch (const nlohmann::json::exception& failure) {
        *error = failure.what();
        return std::nullopt;
    }
}

}  // namespace transportctl_test
