#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// IP Helper as the service uses it: the adapter list and each interface's
// name-server setting (GetAdaptersAddresses, Get/SetInterfaceDnsSettings).
namespace murvello_service::platform::ip_helper {

inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfOperStatusUp = 1;
inline constexpr std::uint32_t kDnsSettingsVersion1 = 1;
inline constexpr std::uint64_t kDnsSettingNameServer = 0x2;

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
    // "{0A1B2C3D-...}" in upper case, as Windows writes adapter names.
    std::string to_string() const;
};

struct Adapter {
    std::string adapter_name;                  // "{GUID}" on Windows; any bytes here
    std::optional<std::string> friendly_name;  // absent when missing or not valid UTF-16
    std::uint32_t if_type = 6;                 // IF_TYPE_ETHERNET_CSMACD
    std::uint32_t oper_status = kIfOperStatusUp;
};

// GetAdaptersAddresses(AF_UNSPEC, SKIP_ANYCAST | SKIP_MULTICAST) into a buffer
// of buffer_size bytes. ERROR_BUFFER_OVERFLOW reports the size needed.
std::uint32_t get_adapters_addresses(std::size_t buffer_size, std::vector<Adapter>* adapters,
                                     std::size_t* required_size);

// DNS_INTERFACE_SETTINGS, the fields the service writes.
struct DnsSettings {
    std::uint32_t version = kDnsSettingsVersion1;
    std::uint64_t flags = kDnsSettingNameServer;
    // The interface's static name servers ("a,b"); absent means automatic.
    std::optional<std::string> name_server;
};

std::uint32_t set_interface_dns_settings(const Guid& interface_guid, const DnsSettings& settings);
std::uint32_t get_interface_dns_settings(const Guid& interface_guid, DnsSettings* settings);

namespace testing {
struct AdapterRow {
    Adapter adapter;
    std::optional<std::string> name_server;  // the interface's current setting
    std::uint32_t set_result = kOk;          // what SetInterfaceDnsSettings returns for it
};
// Replaces the stand-in's adapter table.
void write_adapters(const std::vector<AdapterRow>& rows);
std::vector<AdapterRow> read_adapters();
// The next `count` GetAdaptersAddresses calls report ERROR_BUFFER_OVERFLOW.
void overflow_next(int count);
// The next GetAdaptersAddresses call returns code.
void fail_next_listing(std::uint32_t code);
// How many times GetAdaptersAddresses was called.
int listing_calls();
}  // namespace testing

}  // namespace murvello_service::platform::ip_helper
