/*
 * Checks pinning of system DNS against an adapter table that the tests write and read back through
 * the platform's testing hooks. The fixture writes five adapters, a test pins, repairs or restores
 * them through a temporary data directory, and settings() turns the resulting table into a map to
 * compare. The directory carries the earlier settings from a pin to its restore, so both calls
 * must be given the same one. A last test covers parsing of interface GUIDs without the fixture.
 */
#include <gtest/gtest.h>

#include "dns/pinning.h"
#include "wfp_test_support.h"

using namespace murvello_service;
using namespace murvello_service::dns_proxy;
namespace iph = murvello_service::platform::ip_helper;
using murvello_test::TempDir;

namespace {

constexpr const char* kWifi = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kEthernet = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
constexpr const char* kVpn = "{0F0F0F0F-0000-1111-2222-333333333333}";
constexpr const char* kLoopback = "{99999999-9999-9999-9999-999999999999}";

// A server list left as nullopt means the adapter has no setting of its own, which settings()
// shows as "automatic".
iph::testing::AdapterRow row(const char* name, const char* friendly, std::uint32_t status = iph::kIfOperStatusUp,
                             std::optional<std::string> servers = std::nullopt, std::uint32_t type = 71) {
    iph::testing::AdapterRow r;
    r.adapter.adapter_name = name;
    r.adapter.friendly_name = friendly;
    r.adapter.oper_status = status;
    r.adapter.if_type = type;
    r.name_server = servers;
    return r;
}

// Reads the table afresh on each call, so a result shows only the changes made before it. Friendly
// names are the keys and must stay distinct, or a later row would overwrite an earlier one.
std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> out;
    for (const auto& r : iph::testing::read_adapters()) {
        out[r.adapter.friendly_name.value_or(r.adapter.adapter_name)] = r.name_server.value_or("automatic");
    }
    return out;
}

struct PinFixture : ::testing::Test {
    murvello_test::PlatformRoot root;
    TempDir data;

    // Only Wi-Fi and VPN qualify for pinning, hence the counts of 2 in the tests: Ethernet has
    // status 2 rather than up, Loopback has the loopback type, and Odd's name is no GUID. Tests
    // index these rows by position, so keep their order.
    void SetUp() override {
        iph::testing::write_adapters({
            row(kWifi, "Wi-Fi", iph::kIfOperStatusUp, "192.168.0.1,8.8.8.8"),
            row(kEthernet, "Ethernet", 2),
            row(kLoopback, "Loopback", iph::kIfOperStatusUp, std::nullopt, iph::kIfTypeSoftwareLoopback),
            row("not-a-guid", "Odd"),
            row(kVpn, "VPN"),
        });
    }
};

}  // namespace

TEST_F(PinFixture, PinsEveryActiveInterfaceAndRestoresTheirOwnSettings) {
    EXPECT_EQ(pin_system_dns("127.0.0.1", data.path()), 2u);
    EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"Wi-Fi", "127.0.0.1"},
                                                              {"Ethernet", "automatic"},
                                                              {"Loopback", "automatic"},
                                                              {"Odd", "automatic"},
                                                              {"VPN", "127.0.0.1"}}));
    EXPECT_TRUE(std::filesystem::exists(data / kPreviousDnsFile));

    // Pinning again (the next start) must not take the pin for the interface's own setting.
    EXPECT_EQ(pin_system_dns("127.0.0.1", data.path()), 2u);

    // No address means restore: Wi-Fi gets its list back, VPN returns to having none, and the file
    // of previous settings goes.
    EXPECT_EQ(pin_system_dns(std::nullopt, data.path()), 2u);
    EXPECT_EQ(settings()["Wi-Fi"], "192.168.0.1,8.8.8.8");
    EXPECT_EQ(settings()["VPN"], "automatic");
    EXPECT_FALSE(std::filesystem::exists(data / kPreviousDnsFile));
}

TEST_F(PinFixture, AdapterThatCameUpLaterIsPinnedByTheRepair) {
    pin_system_dns("127.0.0.1", data.path());
    auto rows = iph::testing::read_adapters();
    // Row 1 is Ethernet, which was down during the first pin and so was passed over.
    rows[1].adapter.oper_status = iph::kIfOperStatusUp;
    rows[1].name_server = "10.0.0.1";
    iph::testing::write_adapters(rows);

    EXPECT_EQ(pin_unpinned_interfaces("127.0.0.1", data.path()), 1u);
    EXPECT_EQ(settings()["Ethernet"], "127.0.0.1");
    EXPECT_EQ(pin_unpinned_interfaces("127.0.0.1", data.path()), 0u);

    pin_system_dns(std::nullopt, data.path());
    EXPECT_EQ(settings()["Ethernet"], "10.0.0.1");
    EXPECT_EQ(settings()["Wi-Fi"], "192.168.0.1,8.8.8.8");
}

TEST_F(PinFixture, RefusingInterfaceDoesNotStopTheOthers) {
    auto rows = iph::testing::read_adapters();
    // Makes setting Wi-Fi's servers fail, so only VPN counts and Wi-Fi keeps its list.
    rows[0].set_result = 5;
    iph::testing::write_adapters(rows);
    EXPECT_EQ(pin_system_dns("::1", data.path()), 1u);
    EXPECT_EQ(settings()["Wi-Fi"], "192.168.0.1,8.8.8.8");
    EXPECT_EQ(settings()["VPN"], "::1");
}

TEST_F(PinFixture, ListingRetriesOnOverflowUpToFourCalls) {
    // Three overflows and then a success make four listing calls; the counter keeps running, so
    // the difference is compared.
    iph::testing::overflow_next(3);
    const int before = iph::testing::listing_calls();
    EXPECT_EQ(pin_system_dns("127.0.0.1", data.path()), 2u);
    EXPECT_EQ(iph::testing::listing_calls() - before, 4);

    // Restored first, since a VPN still pinned from above would hide whether the failed listing
    // changed anything.
    pin_system_dns(std::nullopt, data.path());
    iph::testing::overflow_next(4);
    EXPECT_EQ(pin_system_dns("127.0.0.1", data.path()), 0u);
    EXPECT_EQ(settings()["VPN"], "automatic");

    iph::testing::fail_next_listing(8);
    EXPECT_EQ(pin_system_dns("127.0.0.1", data.path()), 0u);
}

TEST_F(PinFixture, UnmanagedSystemDnsIsLeftAlone) {
    auto config = config::ServiceConfig::defaults(data.path());
    config.manage_system_dns = false;
    EXPECT_EQ(pin_system_dns_managed(config, "127.0.0.1"), 0u);
    EXPECT_EQ(settings()["VPN"], "automatic");
    config.manage_system_dns = true;
    EXPECT_EQ(pin_system_dns_managed(config, "127.0.0.1"), 2u);
}

TEST(InterfaceGuid, ReadsTheBracedFormOnly) {
    // Surrounding spaces and lower-case digits are accepted, and to_string() gives upper case.
    const auto g = parse_interface_guid(" {0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9} ");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->to_string(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_FALSE(parse_interface_guid("eth0"));
    EXPECT_FALSE(parse_interface_guid("{0a1b2c3d-4e5f-6071-8293}"));
    // The last group has ten digits instead of twelve; the case before lacks that group
    // altogether.
    EXPECT_FALSE(parse_interface_guid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8}"));
}
