#pragma once

// Deciding whether a host name or an application is blocked at a given instant,
// and the name normalisation shared with the DNS parser and the category lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murvello_service::rules::evaluator {

// Removes Unicode white space (the White_Space property) at both ends of UTF-8
// text. Bytes that do not decode are never taken for white space.
std::string_view trim_unicode_space(std::string_view text);

// "HH:MM" (exactly five bytes, hours 00..23, minutes 00..59) to seconds since
// midnight; none for anything else.
std::optional<std::uint32_t> parse_hhmm(std::string_view text);

// Host name as received (DNS question, list line, rule pattern) to the form the
// stores and the matching compare: trimmed, brackets and a ":port" removed,
// ASCII lower case, no trailing dots.
std::string normalize_domain(std::string_view text);

// Windows executable name or path to its lower-case file name.
std::string normalize_windows_app(std::string_view text);

}  // namespace murvello_service::rules::evaluator
