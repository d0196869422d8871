// The service's one RFC 3339 reader and one UTF-8 reading, at their edges.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rules/reader.h"
#include "base/date_time.h"
#include "base/unicode.h"

namespace text_readers_test {

namespace store = murvello_service::rules::store;
namespace date_time = murvello_service::date_time;
namespace unicode = murvello_service::unicode;

struct DateTimeCase {
    const char* text;
    const char* utc;  // as written back in UTC; nullptr: refused
};

// The right-hand column is the result of reading and writing back, so it pins the writer too:
// capital T and Z, and fractions of three, six or nine digits. Offsets are subtracted: 22:00 at
// -02:30 becomes 00:30 UTC on the next day. A tenth fraction digit is accepted and dropped. Signed
// 64-bit nanoseconds counted from 1970 run from 21 September 1677 to 11 April 2262, so the days
// just outside are refused.
const DateTimeCase kDateTimes[] = {
    {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
    {"2026-03-01t12:00:00z", "2026-03-01T12:00:00Z"},
    {"2026-03-01 12:00:00Z", "2026-03-01T12:00:00Z"},
    // Leap years, the century rule included.
    {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
    {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
    {"2023-02-29T00:00:00Z", nullptr},
    {"1900-02-29T00:00:00Z", nullptr},
    {"2026-02-31T00:00:00Z", nullptr},
    {"2026-04-31T00:00:00Z", nullptr},
    {"2026-12-31T23:59:59Z", "2026-12-31T23:59:59Z"},
    // Fields out of range.
    {"2026-00-10T00:00:00Z", nullptr},
    {"2026-13-10T00:00:00Z", nullptr},
    {"2026-01-00T00:00:00Z", nullptr},
    {"2026-01-01T24:00:00Z", nullptr},
    {"2026-01-01T23:60:00Z", nullptr},
    {"2026-01-01T23:59:60Z", nullptr},
    // Offsets.
    {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
    {"2025-12-31T22:00:00-02:30", "2026-01-01T00:30:00Z"},
    {"2026-01-01T00:00:00+23:59", "2025-12-31T00:01:00Z"},
    {"2026-01-01T00:00:00-00:00", "2026-01-01T00:00:00Z"},
    {"2026-01-01T00:00:00+24:00", nullptr},
    {"2026-01-01T00:00:00+01:60", nullptr},
    {"2026-01-01T00:00:00+0100", nullptr},
    {"2026-01-01T00:00:00+01", nullptr},
    {"2026-01-01T00:00:00", nullptr},
    // Fractions: any length, nanoseconds kept.
    {"2026-01-01T00:00:00.5Z", "2026-01-01T00:00:00.500Z"},
    {"2026-01-01T00:00:00.000001Z", "2026-01-01T00:00:00.000001Z"},
    {"2026-01-01T00:00:00.1234567891Z", "2026-01-01T00:00:00.123456789Z"},
    {"2026-01-01T00:00:00.Z", nullptr},
    {"2026-01-01T00:00:00,5Z", nullptr},
    // Shapes and the range of 64-bit nanoseconds.
    {"2026-1-01T00:00:00Z", nullptr},
    {"2026-01-01T00:00:00Zx", nullptr},
    {" 2026-01-01T00:00:00Z", nullptr},
    {"", nullptr},
    {"2262-04-12T00:00:00Z", nullptr},
    {"1677-09-20T00:00:00Z", nullptr},
    {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59Z"},
};

TEST(DateTimeReader, BoundaryCases) {
    for (const auto& c : kDateTimes) {
        // All rows share the assertions below, so this names the input that failed.
        SCOPED_TRACE(c.text);
        const auto read = date_time::parse_rfc3339(c.text);
        if (!c.utc) {
            EXPECT_FALSE(read);
            continue;
        }
        // Must be fatal, as the next line dereferences the result.
        ASSERT_TRUE(read);
        EXPECT_EQ(store::format_rfc3339(*read), std::optional<std::string>(c.utc));
    }
}

// For ill-formed text the expected trimmed value is the input itself, byte for byte.
struct TextCase {
    std::string text;
    bool valid;
    std::string trimmed;
};

TEST(UnicodeText, DecodingWhiteSpaceAndTrim) {
    // White space is judged by code point, not by byte: C2 85 is trimmed as U+0085, while a lone
    // 85 stays. The literals are split before "a" because a hex escape takes in every hex digit
    // that follows, and a is one.
    const TextCase cases[] = {
        {"  a b \t\r\n", true, "a b"},
        {"\xC2\xA0" "a" "\xE3\x80\x80", true, "a"},                     // no-break space, ideographic space
        {"\xC2\x85" "a" "\xE2\x80\xA8", true, "a"},                     // next line, line separator
        {"\xE2\x80\x8B" "a", true, "\xE2\x80\x8B" "a"},                 // zero-width space is not white space
        {"\xF0\x9F\x98\x80 ", true, "\xF0\x9F\x98\x80"},
        {"", true, ""},
        {"\x85" "a", false, "\x85" "a"},                                // a lone continuation byte
        {"\xC0\xA0" "a", false, "\xC0\xA0" "a"},                        // an overlong space
        {"a \xED\xA0\x80", false, "a \xED\xA0\x80"},                    // a surrogate
        {"a\xF4\x90\x80\x80", false, "a\xF4\x90\x80\x80"},              // past U+10FFFF
        {"a \xE2\x80", false, "a \xE2\x80"},                            // cut short
    };
    for (const auto& c : cases) {
        // Some inputs are not valid UTF-8, so they are printed with escapes instead of raw.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(unicode::valid(c.text), c.valid);
        EXPECT_EQ(unicode::trim(c.text), c.trimmed);
    }
}

}  // namespace text_readers_test
