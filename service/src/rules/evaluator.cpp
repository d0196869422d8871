#include "rules/evaluator.h"

#include <algorithm>

namespace murvello_service::rules::evaluator {

namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the well-formed UTF-8 sequence at the start of s; returns its length
// (0 when the bytes there are not one).
std::size_t decode_utf8(std::string_view s, char32_t& out) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // Front: decode forwards.
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = decode_utf8(text, c);
        if (n == 0 || !is_unicode_space(c)) break;
        text.remove_prefix(n);
    }
    // Back: find where the last sequence starts (at most three continuation bytes).
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c = 0;
        const std::size_t n = decode_utf8(text.substr(start), c);
        if (n != text.size() - start || !is_unicode_space(c)) break;
        text.remove_suffix(n);
    }
    return text;
}

std::optional<std::uint32_t> parse_hhmm(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    if (!is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) || !is_digit(text[4])) {
        return std::nullopt;
    }
    const std::uint32_t hours = static_cast<std::uint32_t>((text[0] - '0') * 10 + (text[1] - '0'));
    const std::uint32_t minutes = static_cast<std::uint32_t>((text[3] - '0') * 10 + (text[4] - '0'));
    if (hours > 23 || minutes > 59) return std::nullopt;
    return hours * 3600 + minutes * 60;
}

std::string normalize_domain(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    if (!s.empty() && s.front() == '[') {
        s.remove_prefix(1);
        const auto close = s.find(']');
        if (close != std::string_view::npos) s = s.substr(0, close);
    } else {
        const auto colon = s.rfind(':');
        if (colon != std::string_view::npos && colon + 1 < s.size() &&
            std::all_of(s.begin() + static_cast<std::ptrdiff_t>(colon) + 1, s.end(), is_digit) &&
            s.substr(0, colon).find(':') == std::string_view::npos) {
            s = s.substr(0, colon);
        }
    }
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string normalize_windows_app(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    const auto sep = s.find_last_of("\\/");
    if (sep != std::string_view::npos) s = s.substr(sep + 1);
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace murvello_service::rules::evaluator
