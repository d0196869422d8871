/*
 * Answers what offset from UTC a named zone has at an instant, and converts between calendar
 * fields and epoch seconds without local time. On Windows a name is checked for form and against
 * the folder's listing before its file is opened, and the parsed result is kept in a cache shared
 * by all threads under one mutex. Lookups then walk the zone's transitions. Elsewhere date/tz does
 * the lookup and its exceptions become "unknown". The calendar functions stand apart from the zone
 * data.
 */
#include "platform/zones.h"

#ifdef _WIN32
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/process.h"
#else
#include <date/tz.h>
#endif

namespace murvello_service::system {

#ifdef _WIN32

namespace {

// One compiled zone (TZif, version 2 or later: 64-bit transition times).
struct Zone {
    // Seconds since the epoch in ascending order, as the file lists them; utc_offset relies on
    // that order to stop early. Entry i takes effect with local time type transition_types[i].
    std::vector<std::int64_t> transitions;
    std::vector<std::uint8_t> transition_types;
    std::vector<std::int32_t> offsets;  // per local time type
    std::int32_t initial_offset = 0;
};

// Reads n big-endian bytes, n being 4 or 8 here. Four-byte values need their sign extended by
// hand: FF FF D5 D0 is 4294956496 unsigned, but -10800 (three hours west) after the cast.
std::int64_t be(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

// Names from rule sets reach the file system here: only the characters of
// zone names, no "." or ".." part, nothing absolute.
bool plausible_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
    std::size_t part_start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        // The end of the name counts as a separator, which is why the loop runs to i == size: the
        // last part is tested like the others. "a//b" fails on its empty middle part.
        if (i == name.size() || name[i] == '/') {
            const auto part = name.substr(part_start, i - part_start);
            if (part.empty() || part == "." || part == "..") return false;
            part_start = i + 1;
            continue;
        }
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Skips the 32-bit block that the format keeps for old readers and takes the 64-bit one behind it.
// Null means the bytes are not a usable zone.
std::shared_ptr<const Zone> parse(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto header = [&](std::size_t at, std::int64_t counts[6]) {
        if (bytes.size() < at + 44 || bytes.compare(at, 4, "TZif") != 0) return false;
        for (int i = 0; i < 6; ++i) counts[i] = be(p + at + 20 + 4 * i, 4);
        return true;
    };
    std::int64_t c[6];  // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
    // Version 1 files hold only the 32-bit block. The header test runs first, so byte 4 exists
    // when it is read.
    if (!header(0, c) || bytes[4] < '2') return nullptr;
    // Length of the first block: 5 bytes per transition (4 time, 1 type), 6 per type, the name
    // characters, 8 per leap second and two indicator arrays. With 2 transitions, 3 types and 12
    // characters that is 10 + 18 + 12 = 40, so the second header starts at 84.
    const std::size_t v1 = 44 + static_cast<std::size_t>(c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0]);
    if (!header(v1, c)) return nullptr;
    std::size_t at = v1 + 44;
    const auto timecnt = static_cast<std::size_t>(c[3]);
    const auto typecnt = static_cast<std::size_t>(c[4]);
    // Now 9 bytes per transition, since times take 8. This one test covers the reads in the three
    // loops below.
    if (typecnt == 0 || bytes.size() < at + timecnt * 9 + typecnt * 6) return nullptr;
    auto zone = std::make_shared<Zone>();
    for (std::size_t i = 0; i < timecnt; ++i) zone->transitions.push_back(be(p + at + 8 * i, 8));
    at += timecnt * 8;
    for (std::size_t i = 0; i < timecnt; ++i) {
        // utc_offset uses these as indexes into offsets without testing them again, so an index
        // out of range rejects the file.
        if (p[at + i] >= typecnt) return nullptr;
        zone->transition_types.push_back(p[at + i]);
    }
    at += timecnt;
    bool initial_set = false;
    for (std::size_t i = 0; i < typecnt; ++i) {
        const auto offset = static_cast<std::int32_t>(be(p + at + 6 * i, 4));
        zone->offsets.push_back(offset);
        // Before the first transition: the first standard-time type.
        if (!initial_set && p[at + 6 * i + 4] == 0) {
            zone->initial_offset = offset;
            initial_set = true;
        }
    }
    // A zone with daylight types only falls back to its first type; typecnt is known not to be
    // zero.
    if (!initial_set) zone->initial_offset = zone->offsets.front();
    return zone;
}

std::filesystem::path zone_folder() { return platform::own_image_path().parent_path() / "zoneinfo"; }

// The zone names as the folder spells them: the file system here ignores
// case, zone names do not.
const std::set<std::string>& zone_names() {
    // Built once, at first use, so files added to the folder later are not seen until a restart.
    // generic_string puts "/" between parts, as zone names do.
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        std::error_code ec;
        const auto root = zone_folder();
        for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec)) out.insert(it->path().lexically_relative(root).generic_string());
        }
        return out;
    }();
    return names;
}

std::shared_ptr<const Zone> find(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Zone>> cache;
    if (!plausible_name(name)) return nullptr;
    // Held through the file read too, so two threads asking for a new zone parse it once.
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(name); it != cache.end()) return it->second;
    // Unlisted names return before the cache is written, which keeps it no larger than the folder
    // however many names are asked for.
    if (!zone_names().contains(name)) return nullptr;
    const auto file = zone_folder() / std::filesystem::path(name);
    std::ifstream in(file, std::ios::binary);
    std::shared_ptr<const Zone> zone;
    if (in) zone = parse(std::string(std::istreambuf_iterator<char>(in), {}));
    // A listed file that cannot be read or parsed is stored as null and not tried again.
    cache[name] = zone;
    return zone;
}

}  // namespace

std::optional<std::chrono::seconds> utc_offset(const std::string& name, std::chrono::sys_seconds instant) {
    const auto zone = find(name);
    if (!zone) return std::nullopt;
    const auto t = instant.time_since_epoch().count();
    std::int32_t offset = zone->initial_offset;
    // The last transition at or before t; past the last one its type holds
    // (the files carry explicit transitions up to 2037).
    for (std::size_t i = 0; i < zone->transitions.size() && zone->transitions[i] <= t; ++i) {
        offset = zone->offsets[zone->transition_types[i]];
    }
    return std::chrono::seconds(offset);
}

bool known_zone(const std::string& name) { return find(name) != nullptr; }

#else

std::optional<std::chrono::seconds> utc_offset(const std::string& name, std::chrono::sys_seconds instant) {
    try {
        // locate_zone throws for an unknown name; the handler turns that into an empty result.
        return date::locate_zone(name)->get_info(instant).offset;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool known_zone(const std::string& name) {
    try {
        return date::locate_zone(name) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

#endif

// Takes a copy because the C functions write normalised fields back into their argument.
std::int64_t utc_seconds(std::tm tm) {
#ifdef _WIN32
    return static_cast<std::int64_t>(_mkgmtime64(&tm));
#else
    return static_cast<std::int64_t>(::timegm(&tm));
#endif
}

std::tm utc_calendar(std::int64_t seconds) {
    std::tm tm{};
#ifdef _WIN32
    using namespace std::chrono;
    const sys_seconds instant{std::chrono::seconds(seconds)};
    // floor rounds towards the past, where a plain cast would round towards 1970. For -1 it gives
    // 1969-12-31 and the remaining time is 23:59:59, never negative.
    const auto day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> time{instant - day};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(time.hours().count());
    tm.tm_min = static_cast<int>(time.minutes().count());
    tm.tm_sec = static_cast<int>(time.seconds().count());
    tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
#else
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::gmtime_r(&t, &tm);
#endif
    return tm;
}

}  // namespace murvello_service::system
