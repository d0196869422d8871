/*
 * Turns date-time text into a UTC instant. The fixed-width part is checked first, then one cursor
 * walks the optional fraction and the zone and must stop exactly at the end of the text. Range
 * checks come before the instant is computed, and failure is an empty result, not an exception.
 */
#include "base/date_time.h"

#include <cstdint>
#include <limits>

#include <date/date.h>

namespace murvello_service::date_time {

// On false, `out` may hold a partial number, so callers must not use it.
bool fixed_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test precedes every direct index, so the separators up to s[16] exist when they
    // are read.
    if (!fixed_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !fixed_digits(s, 5, 2, month) || s[7] != '-' ||
        !fixed_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !fixed_digits(s, 11, 2, hour) ||
        s[13] != ':' || !fixed_digits(s, 14, 2, minute) || s[16] != ':' || !fixed_digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t start = i;
        int kept = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits past the ninth are consumed but dropped, which truncates. For ".5", nanos is
            // 5 and the padding below makes it 500000000.
            if (kept < 9) {
                nanos = nanos * 10 + (s[i] - '0');
                ++kept;
            }
            ++i;
        }
        if (i == start) return std::nullopt;
        for (; kept < 9; ++kept) nanos *= 10;
    }
    std::int64_t offset_seconds = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!fixed_digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !fixed_digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        offset_seconds = (s[i] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
    // Local time minus offset gives UTC: 12:00:00-03:00 has offset -10800 and becomes 15:00:00.
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
    // One second inside the 64-bit range, so neither the multiplication nor adding nanos
    // overflows.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(seconds * 1'000'000'000 + nanos));
}

}  // namespace murvello_service::date_time
