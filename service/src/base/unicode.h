#pragma once

#include <cstddef>
#include <string_view>

// The service's one reading of UTF-8 text: decoding, validity, Unicode white
// space and trimming.
namespace murvello_service::unicode {

// The length of the well-formed UTF-8 sequence at s[at] (1 to 4), with its
// code point in `cp`; 0 when the bytes there are not one (overlong forms,
// surrogates, values past U+10FFFF and cut sequences included).
std::size_t decode(std::string_view s, std::size_t at, char32_t& cp);

// Every byte belongs to a well-formed sequence.
bool valid(std::string_view s);

// The White_Space property.
bool is_white_space(char32_t c);

// Without white space at either end. Bytes that do not decode are never
// taken for white space.
std::string_view trim(std::string_view s);

}  // namespace murvello_service::unicode
