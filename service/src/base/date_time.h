#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace murvello_service::date_time {

// The service's one reader of RFC 3339 date-times: "YYYY-MM-DD", "T" (or "t"
// or a space), "HH:MM:SS", an optional fraction of any length (nanoseconds
// kept), then "Z" (or "z") or an offset "+HH:MM"/"-HH:MM", converted to UTC.
// Nothing when the text is not one, names a day the month lacks, an hour past
// 23 (no "24:00"), a minute or second past 59 (no leap second), an offset
// past 23:59, or an instant outside what 64 bits of nanoseconds hold (about
// the years 1678 to 2261).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

// The number written by exactly the `n` ASCII digits of `s` from `at`; false
// when the text is shorter or any of them is not a digit.
bool fixed_digits(std::string_view s, std::size_t at, std::size_t n, int& out);

}  // namespace murvello_service::date_time
