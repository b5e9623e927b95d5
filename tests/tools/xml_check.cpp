#include "xml_check.h"

namespace transportctl_test {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// True when `text` at `at` starts an entity that XML defines or a character reference.
bool isEntity(std::string_view text, size_t at) {
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
        if (text.substr(at, entity.size()) == entity) return true;
    }
    if (text.substr(at, 2) != "&#") return false;
    const size_t end = text.find(';', at);
    return end != std::string_view::npos && end > at + 2;
}

// Text or an attribute value from `at` to `end`: no '<', and '&' only as an entity.
bool isCleanText(std::string_view text, size_t at, size_t end) {
    for (size_t i = at; i < end; ++i) {
        if (text[i] == '<') return false;
        if (text[i] == '&' && !isEntity(text, i)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> xmlElements(std::string_view text, std::string* error) {
    std::vector<std::string> elements, open;
    size_t at = 0;
    auto failure = [&](const std::string& why) {
        *error = why + " at offset " + std::to_string(at);
        return std::nullopt;
    };
    auto skipSpace = [&] {
        while (at < text.size() &&
               std::string_view(" \t\r\n").find(text[at]) != std::string_view::npos)
            ++at;
    };
    auto name = [&] {
        const size_t start = at;
        while (at < text.size() && isNameChar(text[at])) ++at;
        return std::string(text.substr(start, at - start));
    };
    while (at < text.size()) {
        const size_t tag = text.find('<', at);
        const size_t textEnd = tag == std::string_view::npos ? text.size() : tag;
        if (!isCleanText(text, at, textEnd)) return failure("bare & in text");
        const bool isSpace = text.substr(at, textEnd - at).find_first_not_of(" \t\r\n") ==
                             std::string_view::npos;
        if (open.empty() && !isSpace) return failure("text outside the root element");
        at = textEnd;
        if (at == text.size()) break;
        ++at;
        if (at < text.size() && text[at] == '/') {
            ++at;
            const std::string closing = name();
            skipSpace();
            if (open.empty() || open.back() != closing)
                return failure("</" + closing + "> closes nothing open");
            if (at == text.size() || text[at] != '>') return failure("expected >");
            ++at;
            open.pop_back();
            continue;
        }
        if (open.empty() && !elements.empty()) return failure("a second root element");
        const std::string element = name();
        if (element.empty()) return failure("expected an element name");
        elements.push_back(element);
        for (;;) {
            skipSpace();
            if (at == text.size()) return failure("unterminated tag");
            if (text[at] == '>' || text.substr(at, 2) == "/>") break;
            if (name().empty()) return failure("expected an attribute name");
            if (at == text.size() || text[at] != '=') return failure("expected =");
            ++at;
            if (at == text.size() || (text[at] != '"' && text[at] != '\''))
                return failure("unquoted attribute value");
            const char quote = text[at++];
            const size_t end = text.find(quote, at);
            if (end == std::string_view::npos || !isCleanText(text, at, end))
                return failure("bad attribute value");
            at = end + 1;
        }
        if (text[at] == '>') {
            open.push_back(element);
            ++at;
        } else {
            at += 2;
        }
    }
    if (!open.empty()) return failure("<" + open.back() + "> is not closed");
    if (elements.empty()) return failure("no element");
    return elements;
}

}  // namespace transportctl_test
