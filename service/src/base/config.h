#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_storage;

namespace murvello_service::config {

// An IPv4 or IPv6 address with a port, as the DNS settings name them.
struct SocketAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 uses the first four bytes
    std::uint16_t port = 0;

    // "127.0.0.1" or "::1".
    std::string ip_text() const;
    // "127.0.0.1:53" or "[::1]:53".
    std::string to_string() const;
    // Fills `out` for the socket calls; returns the length to pass with it.
    unsigned to_sockaddr(sockaddr_storage& out) const;

    // "1.2.3.4:53" or "[::1]:53"; no bare address, no host names.
    static std::optional<SocketAddress> parse(std::string_view text);
    // A bare IPv4 or IPv6 address (no brackets) with the given port.
    static std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port);

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// How a blocked name is answered.
enum class BlockResponse { nxdomain, zero_ip };

// The service's resolved settings: built once per process, then only read.
struct ServiceConfig {
    std::filesystem::path data_dir;
    std::vector<std::filesystem::path> app_search_paths;
    std::vector<std::filesystem::path> allowed_client_paths;
    std::string log_level = "info";
    std::optional<std::string> supabase_url;
    std::optional<std::string> supabase_anon_key;
    std::optional<std::string> device_token;
    std::chrono::seconds heartbeat_secs{300};
    std::chrono::seconds watchdog_secs{15};
    SocketAddress dns_listen;
    SocketAddress dns_upstream_primary;
    SocketAddress dns_upstream_secondary;
    BlockResponse dns_block_response = BlockResponse::nxdomain;
    bool manage_system_dns = true;
    bool block_quic = true;
    // Lets any executable use the pipe. Honoured only by development builds:
    // a release build never reads the switch, so it cannot be used to open
    // the service's pipe to every local program.
    bool dev_allow_any_client = false;

    // Every setting at its built-in default, for the given data folder.
    static ServiceConfig defaults(std::filesystem::path data_dir);
};

// Reads "config.json" of the data folder, then the environment. Never fails
// and never writes: anything unusable falls back to the defaults.
ServiceConfig load_config(const std::filesystem::path& data_dir);

// The text without Unicode white space at either end, or nothing when that
// leaves it empty.
std::optional<std::string> trimmed(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The rules shared by the file and the environment; nothing when the text fails.
std::optional<SocketAddress> parse_address_setting(std::string_view text);
std::optional<BlockResponse> parse_block_response(std::string_view text);
std::optional<bool> parse_flag(std::string_view text);

}  // namespace murvello_service::config
