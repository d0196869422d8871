/*
 * Builds the service's settings in three layers: fixed defaults, then config.json, then
 * environment variables, where a later layer overwrites what it supplies. The file is parsed and
 * type-checked in full into a table indexed by Key before a single setting is changed, so a
 * malformed file leaves the defaults whole. File and environment share the parsers for addresses
 * and block modes, which return nullopt for text they cannot read; the earlier value then stays. A
 * file that cannot be used is logged, and the environment is still applied.
 */
#include "base/config.h"
#include "base/unicode.h"

#include "json/strict_reader.h"
#include "base/logging.h"

#include "platform/files.h"
#include "platform/net.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace murvello_service::config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "murvello_service::config";

// Changes only the bytes A to Z, independent of the locale; the bytes of multi-byte UTF-8
// characters stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Accepts one leading plus sign and then digits only, so "+30" gives 30 while "+", "-1" and "3 0"
// give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5
        // reaches UINT64_MAX exactly and passes; a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Limits the value before the cast to a signed type, so even UINT64_MAX becomes hi and not a
// negative duration.
std::chrono::seconds clamp_secs(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
    return std::chrono::seconds(static_cast<std::int64_t>(std::max(lo, std::min(v, hi))));
}

// Dereferences the result unchecked, so it may only be given literals known to parse, as
// defaults() does.
SocketAddress default_address(std::string_view text) { return *SocketAddress::parse(text); }

// ---- config.json ----

// The keys of the file, in the order the installer writes them; the array
// form of the file holds the values in this order.
enum Key : std::size_t {
    kSupabaseUrl,
    kSupabaseAnonKey,
    kDeviceToken,
    kHeartbeatSecs,
    kDnsListen,
    kDnsUpstreamPrimary,
    kDnsUpstreamSecondary,
    kDnsBlockResponse,
    kManageSystemDns,
    kBlockQuic,
    kAppSearchPaths,
    kAllowedClientPaths,
    kWatchdogSecs,
    kLogLevel,
    // Not a key but the number of keys; it sizes the tables and bounds the array form of the file.
    kKeyCount
};

// Entry i must name the Key with value i. A missing entry would compile and leave an empty name at
// the end.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "supabase_url",   "supabase_anon_key",   "device_token", "heartbeat_secs",       "dns_listen",
    "dns_upstream_primary", "dns_upstream_secondary", "dns_block_response", "manage_system_dns", "block_quic",
    "app_search_paths", "allowed_client_paths", "watchdog_secs", "log_level"};

enum class Kind { text, unsigned_number, boolean, text_list };

// A new key falls under text unless it is listed here, and apply_file must read it with the type
// chosen here.
Kind kind_of(std::size_t key) {
    switch (key) {
        case kHeartbeatSecs:
        case kWatchdogSecs: return Kind::unsigned_number;
        case kManageSystemDns:
        case kBlockQuic: return Kind::boolean;
        case kAppSearchPaths:
        case kAllowedClientPaths: return Kind::text_list;
        default: return Kind::text;
    }
}

// Marks a file whose content is unusable; load_config catches this type alone, so the parser's own
// errors are converted to it.
struct FileConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Words a value for the type errors. dump() throws on invalid UTF-8, which is one reason
// load_config checks the text before parsing.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// The values of the file that are present (null counts as absent); every
// value has the JSON type of its key.
using FileValues = std::array<std::optional<json>, kKeyCount>;

// Throws unless the value has the JSON type of its key, so the get calls in apply_file cannot fail
// on a type mismatch.
void check_type(std::size_t key, const json& v) {
    const auto name = std::string(kKeyNames[key]);
    switch (kind_of(key)) {
        case Kind::text:
            if (!v.is_string()) throw FileConfigError("invalid type: " + describe(v) + ", expected a string for `" + name + "`");
            break;
        case Kind::unsigned_number:
            // The parser stores a non-negative integer as unsigned, so 30 passes while -30 and
            // 30.0 are refused.
            if (!v.is_number_unsigned()) throw FileConfigError("invalid type: " + describe(v) + ", expected u64 for `" + name + "`");
            break;
        case Kind::boolean:
            if (!v.is_boolean()) throw FileConfigError("invalid type: " + describe(v) + ", expected a boolean for `" + name + "`");
            break;
        case Kind::text_list:
            if (!v.is_array()) throw FileConfigError("invalid type: " + describe(v) + ", expected a sequence for `" + name + "`");
            for (const auto& item : v) {
                if (!item.is_string()) {
                    throw FileConfigError("invalid type: " + describe(item) + ", expected a string in `" + name + "`");
                }
            }
            break;
    }
}

// Accepts an object with named settings or an array with values in Key order, and returns the
// values present. Throws FileConfigError on the first problem found.
FileValues parse_file_config(const std::string& text) {
    // A byte-order mark is not white space: the file does not start with a value.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        throw FileConfigError("expected value at line 1 column 1");
    }

    // Duplicate keys are refused: the parser itself keeps the last one silently.
    std::vector<std::set<std::string>> open_objects;
    // Called by the parser as it reads. It returns true throughout, so it drops nothing from the
    // document and stops the parse only by throwing.
    json::parser_callback_t refuse_duplicates = [&](int depth, json::parse_event_t event, json& parsed) {
        // The depth of the outermost container is 0, hence the + 1 before comparing nesting with
        // the limit.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) + 1 > murvello_service::json::kMaxDepth) {
            throw FileConfigError("recursion limit exceeded");
        }
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == json::parse_event_t::key && open_objects.size() == 1) {
            // Only the settings themselves: keys the file does not use are skipped whole.
            const auto key = parsed.get<std::string>();
            const bool known = std::find(kKeyNames.begin(), kKeyNames.end(), key) != kKeyNames.end();
            // insert reports false in second when the key is already in the set, which means the
            // object repeats it.
            if (known && !open_objects.back().insert(key).second) {
                throw FileConfigError("duplicate field `" + key + "`");
            }
        }
        return true;
    };

    json doc;
    try {
        // The last two arguments ask for exceptions on bad syntax and keep comments an error.
        doc = json::parse(text, refuse_duplicates, true, false);
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        // Cuts the library's bracketed exception id from the front of the message, leaving only
        // the description for the log.
        const auto pos = what.find("] ");
        if (pos != std::string::npos) what = what.substr(pos + 2);
        throw FileConfigError(what);
    }

    FileValues values;
    if (doc.is_object()) {
        for (std::size_t k = 0; k < kKeyCount; ++k) {
            auto it = doc.find(std::string(kKeyNames[k]));
            // A null is skipped before the type check, so writing null for a setting has the same
            // effect as leaving it out.
            if (it == doc.end() || it->is_null()) continue;
            check_type(k, *it);
            values[k] = *it;
        }
    } else if (doc.is_array()) {
        // A shorter array is fine: with 4 values only the first four keys are set and the other
        // ten count as absent.
        if (doc.size() > kKeyCount) {
            throw FileConfigError("invalid length " + std::to_string(doc.size()) +
                                  ", expected struct FileConfig with 14 elements");
        }
        for (std::size_t k = 0; k < doc.size(); ++k) {
            if (doc[k].is_null()) continue;
            check_type(k, doc[k]);
            values[k] = doc[k];
        }
    } else {
        throw FileConfigError("invalid type: " + describe(doc) + ", expected struct FileConfig");
    }
    return values;
}

std::vector<fs::path> paths_of(const json& list) {
    std::vector<fs::path> out;
    for (const auto& item : list) out.emplace_back(item.get<std::string>());
    return out;
}

// Copies the present values into cfg. Unreadable addresses and block modes are passed over without
// an error, while numbers outside their range are clamped.
void apply_file(ServiceConfig& cfg, const FileValues& v) {
    auto text = [&](Key k) -> std::optional<std::string> {
        if (!v[k]) return std::nullopt;
        return v[k]->get<std::string>();
    };
    // A blank string is present but trims to nullopt, which clears the setting. This differs from
    // the environment, where a blank variable changes nothing.
    if (auto s = text(kSupabaseUrl)) cfg.supabase_url = trimmed(*s);
    if (auto s = text(kSupabaseAnonKey)) cfg.supabase_anon_key = trimmed(*s);
    if (auto s = text(kDeviceToken)) cfg.device_token = trimmed(*s);
    // Kept between 30 seconds and one day: 5 in the file becomes 30, and 100000 becomes 86400.
    if (v[kHeartbeatSecs]) cfg.heartbeat_secs = clamp_secs(v[kHeartbeatSecs]->get<std::uint64_t>(), 30, 86400);
    if (auto s = text(kDnsListen)) {
        if (auto a = parse_address_setting(*s)) cfg.dns_listen = *a;
    }
    if (auto s = text(kDnsUpstreamPrimary)) {
        if (auto a = parse_address_setting(*s)) cfg.dns_upstream_primary = *a;
    }
    if (auto s = text(kDnsUpstreamSecondary)) {
        if (auto a = parse_address_setting(*s)) cfg.dns_upstream_secondary = *a;
    }
    if (auto s = text(kDnsBlockResponse)) {
        if (auto m = parse_block_response(*s)) cfg.dns_block_response = *m;
    }
    if (v[kManageSystemDns]) cfg.manage_system_dns = v[kManageSystemDns]->get<bool>();
    if (v[kBlockQuic]) cfg.block_quic = v[kBlockQuic]->get<bool>();
    if (v[kAppSearchPaths]) cfg.app_search_paths = paths_of(*v[kAppSearchPaths]);
    if (v[kAllowedClientPaths]) cfg.allowed_client_paths = paths_of(*v[kAllowedClientPaths]);
    if (v[kWatchdogSecs]) cfg.watchdog_secs = clamp_secs(v[kWatchdogSecs]->get<std::uint64_t>(), 5, 3600);
    // Taken as written, without the trimming that env_text gives the same setting.
    if (auto s = text(kLogLevel)) cfg.log_level = *s;
}

// ---- environment ----

// The variable's trimmed text; unset, blank and non-Unicode values count as unset.
std::optional<std::string> env_text(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    const std::string_view value(raw);
    if (!is_valid_utf8(value)) return std::nullopt;
    return trimmed(value);
}

// Splits at semicolons and drops blank segments, so "a; ;b" gives a and b.
std::vector<fs::path> split_list(std::string_view text) {
    std::vector<fs::path> out;
    std::size_t start = 0;
    // The test is <= so that the text after the last semicolon is handled too; start then becomes
    // size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t semi = text.find(';', start);
        if (semi == std::string_view::npos) semi = text.size();
        if (auto segment = trimmed(text.substr(start, semi - start))) out.emplace_back(*segment);
        start = semi + 1;
    }
    return out;
}

// Must run after the file is applied, since each variable that is set and readable overwrites the
// value already in cfg.
void apply_environment(ServiceConfig& cfg) {
    if (auto v = env_text("SUPABASE_URL")) cfg.supabase_url = *v;
    if (auto v = env_text("SUPABASE_ANON_KEY")) cfg.supabase_anon_key = *v;
    if (auto v = env_text("DEVICE_TOKEN")) cfg.device_token = *v;
    if (auto v = env_text("MURVELLO_HEARTBEAT_SECS")) {
        if (auto n = parse_u64(*v)) cfg.heartbeat_secs = clamp_secs(*n, 30, 86400);
    }
    if (auto v = env_text("MURVELLO_DNS_LISTEN")) {
        if (auto a = parse_address_setting(*v)) cfg.dns_listen = *a;
    }
    if (auto v = env_text("MURVELLO_DNS_UPSTREAM_PRIMARY")) {
        if (auto a = parse_address_setting(*v)) cfg.dns_upstream_primary = *a;
    }
    if (auto v = env_text("MURVELLO_DNS_UPSTREAM_SECONDARY")) {
        if (auto a = parse_address_setting(*v)) cfg.dns_upstream_secondary = *a;
    }
    if (auto v = env_text("MURVELLO_DNS_BLOCK_RESPONSE")) {
        if (auto m = parse_block_response(*v)) cfg.dns_block_response = *m;
    }
    if (auto v = env_text("MURVELLO_MANAGE_SYSTEM_DNS")) {
        if (auto f = parse_flag(*v)) cfg.manage_system_dns = *f;
    }
    if (auto v = env_text("MURVELLO_BLOCK_QUIC")) {
        if (auto f = parse_flag(*v)) cfg.block_quic = *f;
    }
    // The variable replaces the file's list and does not add to it. A value of ";" is not blank,
    // so it yields an empty list.
    if (auto v = env_text("MURVELLO_APP_SEARCH_PATHS")) cfg.app_search_paths = split_list(*v);
    if (auto v = env_text("MURVELLO_ALLOWED_CLIENTS")) cfg.allowed_client_paths = split_list(*v);
    if (auto v = env_text("MURVELLO_WATCHDOG_SECS")) {
        if (auto n = parse_u64(*v)) cfg.watchdog_secs = clamp_secs(*n, 5, 3600);
    }
    if (auto v = env_text("MURVELLO_LOG")) cfg.log_level = *v;
#ifdef MURVELLO_DEV_BUILD
    // Compiled only when MURVELLO_DEV_BUILD is defined; other builds do not look at this variable.
    if (auto v = env_text("MURVELLO_DEV_ALLOW_ANY_CLIENT")) {
        if (auto f = parse_flag(*v)) cfg.dev_allow_any_client = *f;
    }
#endif
}

// Reads the whole file; returns 0 or the errno of the failing call.
int read_whole_file(const fs::path& file, std::string& out) {
    const int fd = system::open_file(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[8192];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved at once, because the close below may overwrite errno.
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err;
}

// Puts the number after the system's message, for example "Permission denied (os error 13)" on
// Linux.
std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

// ---- SocketAddress ----

std::string SocketAddress::ip_text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(is_v6 ? AF_INET6 : AF_INET, address.data(), buf, sizeof buf);
    return buf;
}

std::string SocketAddress::to_string() const {
    // IPv6 goes in brackets so that the port's colon stands apart from those of the address;
    // parse() reads both forms back.
    return is_v6 ? "[" + ip_text() + "]:" + std::to_string(port) : ip_text() + ":" + std::to_string(port);
}

// Fills out for the socket calls and returns the length to pass with it. The port is kept in host
// order and swapped here, while the address bytes are already in network order.
unsigned SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (is_v6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::memcpy(&sin6->sin6_addr, address.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, address.data(), 4);
    return sizeof(sockaddr_in);
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view text, std::uint16_t port) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    SocketAddress a;
    a.port = port;
    // IPv4 fills only the first 4 bytes of address, and is_v6 tells the other methods how many to
    // use.
    if (::inet_pton(AF_INET, s.c_str(), a.address.data()) == 1) return a;
    if (::inet_pton(AF_INET6, s.c_str(), a.address.data()) == 1) {
        a.is_v6 = true;
        return a;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view port_text = text.substr(colon + 1);
    // At most five digits keeps stoul within range; 65536 to 99999 still pass here and are refused
    // below.
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long port = std::stoul(std::string(port_text));
    if (port > 65535) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
        auto a = parse_ip(host, static_cast<std::uint16_t>(port));
        if (!a || !a->is_v6) return std::nullopt;
        return a;
    }
    auto a = parse_ip(host, static_cast<std::uint16_t>(port));
    // An unbracketed IPv6 address is refused because its last group cannot be told from a port.
    if (!a || a->is_v6) return std::nullopt;
    return a;
}

// ---- rules ----

std::optional<std::string> trimmed(std::string_view text) {
    const auto t = unicode::trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool is_valid_utf8(std::string_view text) { return unicode::valid(text); }

// Replaces undecodable bytes with U+FFFD one at a time and resumes at the next byte, so valid text
// after a bad byte is kept.
std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = unicode::decode(text, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<SocketAddress> parse_address_setting(std::string_view text) {
    const auto t = unicode::trim(text);
    if (auto a = SocketAddress::parse(t)) return a;
    // Without a usable port, the whole text is tried as an address on port 53. So "::1:53" is read
    // as the IPv6 address ::1:53, not as ::1 with a port.
    return SocketAddress::parse_ip(t, 53);
}

std::optional<BlockResponse> parse_block_response(std::string_view text) {
    const auto mode = ascii_lower(unicode::trim(text));
    if (mode == "nxdomain") return BlockResponse::nxdomain;
    if (mode == "zeroip" || mode == "zero_ip" || mode == "0.0.0.0") return BlockResponse::zero_ip;
    return std::nullopt;
}

// Ignores case and outer white space, and knows English and Portuguese words. Other text gives
// nullopt, which callers treat as no setting, not as false.
std::optional<bool> parse_flag(std::string_view text) {
    const auto flag = ascii_lower(unicode::trim(text));
    if (flag == "1" || flag == "on" || flag == "sim" || flag == "yes" || flag == "true") return true;
    if (flag == "0" || flag == "no" || flag == "nao" || flag == "n\xC3\xA3o" || flag == "off" || flag == "false") {
        return false;
    }
    return std::nullopt;
}

// Sets only the folder and the three addresses; the other fields keep the initial values of their
// declarations.
ServiceConfig ServiceConfig::defaults(fs::path data_dir) {
    ServiceConfig cfg;
    cfg.data_dir = std::move(data_dir);
    cfg.dns_listen = default_address("127.0.0.1:53");
    cfg.dns_upstream_primary = default_address("1.1.1.3:53");
    cfg.dns_upstream_secondary = default_address("1.0.0.3:53");
    return cfg;
}

ServiceConfig load_config(const fs::path& data_dir) {
    ServiceConfig cfg = ServiceConfig::defaults(data_dir);
    const fs::path file = data_dir / "config.json";

    std::string text;
    const int err = read_whole_file(file, text);
    // Only a missing file is silent. Other read errors are logged, and whatever part was read is
    // not used.
    if (err == ENOENT) {
        // No file: defaults, silently.
    } else if (err != 0) {
        logging::warn(kTarget, "falha ao ler config.json",
                      {{"arquivo", file}, {"error", logging::display(os_error_text({err, std::system_category()}))}});
    } else if (!is_valid_utf8(text)) {
        logging::warn(kTarget, "falha ao ler config.json",
                      {{"arquivo", file}, {"error", logging::display("stream did not contain valid UTF-8")}});
    } else {
        try {
            // parse_file_config finishes or throws before apply_file starts, so the handler below
            // finds cfg still at its defaults.
            apply_file(cfg, parse_file_config(text));
        } catch (const FileConfigError& e) {
            logging::error(kTarget, "config.json ilegível; usando apenas variáveis de ambiente e padrões",
                           {{"arquivo", file}, {"error", logging::display(e.what())}});
        }
    }

    // Reached on every path above, so the environment counts even when the file is missing or
    // unusable.
    apply_environment(cfg);
    return cfg;
}

}  // namespace murvello_service::config
