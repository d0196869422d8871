#pragma once

// IANA time zones: the offset from UTC that a zone has at an instant. On
// Linux from the system's tz database through date/tz; on Windows from the
// compiled zone files shipped in the "zoneinfo" folder beside the program.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace murvello_service::system {

// Nothing when the zone is unknown (or its name is not a zone name).
std::optional<std::chrono::seconds> utc_offset(const std::string& zone,
                                               std::chrono::sys_seconds instant);

bool known_zone(const std::string& zone);

// timegm(3): the calendar time in UTC as seconds since the epoch, fields out
// of range carried over.
std::int64_t utc_seconds(std::tm tm);

// gmtime(3) for any instant, before 1970 too (the Windows C runtime refuses those).
std::tm utc_calendar(std::int64_t seconds);

}  // namespace murvello_service::system
