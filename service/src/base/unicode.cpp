/*
 * Decodes UTF-8 one sequence at a time; validation and trimming both rest on that decoder, so they
 * agree on what is malformed.
 */
#include "base/unicode.h"

namespace murvello_service::unicode {

// `cp` is written only on success; a return of 0 leaves it untouched.
std::size_t decode(std::string_view s, std::size_t at, char32_t& cp) {
    if (at >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t value;
    char32_t least;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        value = b0 & 0x1F;
        least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        value = b0 & 0x0F;
        least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        value = b0 & 0x07;
        least = 0x10000;
    } else {
        // Continuation bytes (80 to BF) and F8 to FF cannot start a sequence.
        return 0;
    }
    if (s.size() - at < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // `least` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    cp = value;
    return len;
}

bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // ASCII runs need no decoding.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t n = decode(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        char32_t cp = 0;
        const std::size_t n = decode(s, 0, cp);
        if (n == 0 || !is_white_space(cp)) break;
        s.remove_prefix(n);
    }
    // From the back: the last sequence starts at most three bytes before the end.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        const std::size_t n = decode(s, start, cp);
        // The sequence must end exactly at the end of the text. For "a" followed by a stray 80,
        // decoding at "a" gives length 1 where 2 remain, so trimming stops.
        if (n != s.size() - start || !is_white_space(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

}  // namespace murvello_service::unicode
