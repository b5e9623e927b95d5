// JSON text as transportctl writes it: strings escaped, objects with their members in
// the order added, so that field names and order stay stable for scripts.
//
// Plain values and pure functions; one thread at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace transportctl {

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// The items, each already JSON, as an array.
std::string jsonArray(const std::vector<std::string>& items);

// One JSON object under construction.
class JsonObject {
  public:
    JsonObject& string(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, int64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& null(std::string_view key);
    // `json` is already a JSON value: an object, an array or a number written elsewhere.
    JsonObject& raw(std::string_view key, std::string_view json);
    // The object on one line, without a line end.
    std::string text() const { return "{" + members_ + "}"; }

  private:
    std::string members_;
};

}  // namespace transportctl
