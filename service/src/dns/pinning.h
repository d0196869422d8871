#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/config.h"
#include "platform/ip_helper.h"

namespace murvello_service::dns_proxy {

// The file in the data folder that keeps each interface's own name-server
// setting from before it was pinned, so a restore can put it back.
inline constexpr const char* kPreviousDnsFile = "dns-previous.json";

// Given a server address (the IP of dns_listen, no port): points every active
// interface at it, saving its previous setting first. Given none: gives every
// active interface back the setting saved for it, or automatic name servers.
// Returns the number of interfaces changed; never fails.
std::uint32_t pin_system_dns(const std::optional<std::string>& server, const std::filesystem::path& data_dir);

// Pins only the active interfaces whose setting is not the server yet (an
// adapter that came up after start-up); nothing is logged for the others.
std::uint32_t pin_unpinned_interfaces(const std::string& server, const std::filesystem::path& data_dir);

// The start-up guard: with manage_system_dns off only logs that the system DNS
// is not managed and returns 0.
std::uint32_t pin_system_dns_managed(const config::ServiceConfig& config, const std::optional<std::string>& server);

// With pin: points the interfaces at the IP address of dns_listen; without:
// gives them back their own settings.
std::uint32_t pin_system_dns(const config::ServiceConfig& config, bool pin);

// The interface GUID an adapter name reads as, or nothing.
std::optional<platform::ip_helper::Guid> parse_interface_guid(const std::string& adapter_name);

}  // namespace murvello_service::dns_proxy
