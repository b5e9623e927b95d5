#include "json_reader.h"

#include <algorithm>
#include <charconv>

namespace transportctl_test {
namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<JsonValue> document() {
        std::optional<JsonValue> value = parseValue();
        skipSpace();
        if (value && at_ != text_.size()) return failure("text after the value");
        return value;
    }
    const std::string& error() const { return error_; }

  private:
    std::nullopt_t failure(const std::string& why) {
        if (error_.empty()) error_ = why + " at offset " + std::to_string(at_);
        return std::nullopt;
    }
    void skipSpace() {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
            ++at_;
    }
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool takeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<JsonValue> parseValue() {
        skipSpace();
        if (++depth_ > 64) return failure("nesting too deep");
        std::optional<JsonValue> value = parseInner();
        --depth_;
        return value;
    }

    std::optional<JsonValue> parseInner() {
        JsonValue value;
        if (at_ == text_.size()) return failure("end of text");
        const char c = text_[at_];
        if (c == '{') return parseObject();
        if (c == '[') return parseArray();
        if (c == '"') {
            auto text = parseString();
            if (!text) return std::nullopt;
            value.kind = JsonValue::Kind::kString;
            value.text = std::move(*text);
            return value;
        }
        if (takeWord("null")) return value;
        for (bool word : {true, false}) {
            if (takeWord(word ? "true" : "false")) {
                value.kind = JsonValue::Kind::kBool;
                value.boolean = word;
                return value;
            }
        }
        return parseNumber();
    }

    std::optional<JsonValue> parseNumber() {
        JsonValue value;
        value.kind = JsonValue::Kind::kNumber;
        // from_chars also takes "nan" and "inf", which JSON has not.
        const size_t digit = at_ < text_.size() && text_[at_] == '-' ? at_ + 1 : at_;
        if (digit >= text_.size() || text_[digit] < '0' || text_[digit] > '9') {
            return failure("not a value");
        }
        const char* begin = text_.data() + at_;
        auto [stop, failed] = std::from_chars(begin, text_.data() + text_.size(), value.number);
        if (failed != std::errc() || stop == begin) return failure("not a value");
        at_ += size_t(stop - begin);
        return value;
    }

    std::optional<std::string> parseString() {
        ++at_;  // the opening quote
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20)
                return failure("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size()) break;
            const char escaped = text_[at_++];
            switch (escaped) {
                case '"':
                case '\\':
                case '/': out += escaped; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned code = 0;
                    auto [stop, failed] = std::from_chars(
                            text_.data() + at_, text_.data() + std::min(at_ + 4, text_.size()),
                            code, 16);
                    if (failed != std::errc() || stop != text_.data() + at_ + 4 || code > 0x7f) {
                        return failure("bad or non-ASCII \\u escape");
                    }
                    out += char(code);
                    at_ += 4;
                    break;
                }
                default: return failure("bad escape");
            }
        }
        if (at_ == text_.size()) return failure("unterminated string");
        ++at_;  // the closing quote
        return out;
    }

    std::optional<JsonValue> parseArray() {
        JsonValue value;
        value.kind = JsonValue::Kind::kArray;
        ++at_;
        if (take(']')) return value;
        do {
            auto item = parseValue();
            if (!item) return std::nullopt;
            value.items.push_back(std::move(*item));
        } while (take(','));
        if (!take(']')) return failure("expected , or ]");
        return value;
    }

    std::optional<JsonValue> parseObject() {
        JsonValue value;
        value.kind = JsonValue::Kind::kObject;
        ++at_;
        if (take('}')) return value;
        do {
            skipSpace();
            if (at_ == text_.size() || text_[at_] != '"') return failure("expected a key");
            auto key = parseString();
            if (!key) return std::nullopt;
            if (!take(':')) return failure("expected :");
            auto member = parseValue();
            if (!member) return std::nullopt;
            value.keys.push_back(std::move(*key));
            value.items.push_back(std::move(*member));
        } while (take(','));
        if (!take('}')) return failure("expected , or }");
        return value;
    }

    std::string_view text_;
    size_t at_ = 0;
    int depth_ = 0;
    std::string error_;
};

}  // namespace

const JsonValue* JsonValue::member(std::string_view key) const {
    if (kind != Kind::kObject) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

std::optional<JsonValue> readJson(std::string_view text, std::string* error) {
    Reader reader(text);
    std::optional<JsonValue> value = reader.document();
    *error = reader.error();
    return value;
}

}  // namespace transportctl_test
