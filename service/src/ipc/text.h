#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace murvello_service::ipc::text {

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid
// subpart, as the Unicode recommendation and most decoders do).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// Number of Unicode code points of valid UTF-8 text.
std::size_t code_points(std::string_view text);

// RFC 3339 in UTC with "T" and "Z": the fraction of a second is left out when it
// is zero and otherwise written with 3, 6 or 9 digits, the fewest that are exact.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// 32 bytes of the system's secure random generator as 64 lowercase hex digits.
std::string random_hex_32();

// A random UUID version 4 in the 36-character lowercase hyphenated form.
std::string random_uuid_v4();

// Fills `out` with `n` bytes from the system's secure random generator; a failure
// of the generator ends the process, since nothing safe can be done without it.
void secure_random(unsigned char* out, std::size_t n);

}  // namespace murvello_service::ipc::text
