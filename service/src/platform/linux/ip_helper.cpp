// IP Helper stand-in: the adapter table and each interface's name-server
// setting live in one JSON file under the platform root. The machine's own
// network configuration is never read or written.
#include "platform/ip_helper.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/linux/platform_root.h"

namespace murvello_service::platform::ip_helper {

namespace fs = std::filesystem;
using nlohmann::json;

// The text is always 38 characters, so it fits the buffer: 32 uppercase hex digits, four hyphens
// and the two braces.
std::string Guid::to_string() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

namespace {

// Guards the counters below and the table file. load() and save() do not lock, so their callers
// must hold it, and across both calls when they change a row.
std::mutex g_mutex;
// Listings still to be answered with a forced overflow; each one uses up one.
int g_overflows = 0;
// Answer for the next listing alone; kOk means none is pending.
std::uint32_t g_listing_failure = kOk;
int g_listing_calls = 0;

fs::path table_file() { return linux_impl::platform_root() / "iphelper" / "adapters.json"; }

json to_json(const testing::AdapterRow& r) {
    json j = {{"adapter_name", r.adapter.adapter_name},
              {"if_type", r.adapter.if_type},
              {"oper_status", r.adapter.oper_status},
              {"set_result", r.set_result}};
    j["friendly_name"] = r.adapter.friendly_name ? json(*r.adapter.friendly_name) : json(nullptr);
    // An absent name server is written as the word "automatic", which row_from() turns back into
    // an absent value.
    j["name_server"] = r.name_server ? json(*r.name_server) : json("automatic");
    return j;
}

// Throws when a required key is missing or has the wrong type. Only set_result may be left out,
// and then it counts as kOk.
testing::AdapterRow row_from(const json& j) {
    testing::AdapterRow r;
    r.adapter.adapter_name = j.at("adapter_name");
    if (!j.at("friendly_name").is_null()) r.adapter.friendly_name = j.at("friendly_name").get<std::string>();
    r.adapter.if_type = j.at("if_type");
    r.adapter.oper_status = j.at("oper_status");
    r.set_result = j.value("set_result", kOk);
    const auto ns = j.at("name_server").get<std::string>();
    if (ns != "automatic") r.name_server = ns;
    return r;
}

// A missing file reads as an empty table. So does one with a single bad row, because the exception
// discards the rows already read.
std::vector<testing::AdapterRow> load() {
    std::ifstream in(table_file(), std::ios::binary);
    if (!in) return {};
    try {
        std::vector<testing::AdapterRow> rows;
        for (const auto& j : json::parse(in)) rows.push_back(row_from(j));
        return rows;
    } catch (const std::exception&) {
        return {};
    }
}

void save(const std::vector<testing::AdapterRow>& rows) {
    std::error_code ec;
    fs::create_directories(table_file().parent_path(), ec);
    json j = json::array();
    for (const auto& r : rows) j.push_back(to_json(r));
    // The new table is written beside the old one and renamed over it, so a reader that opens the
    // file does not find it half written. The inner block closes the stream, flushing it, before
    // the rename.
    const auto tmp = table_file().string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << j.dump(2);
    }
    fs::rename(tmp, table_file(), ec);
}

// What a guid's adapter name looks like in the table: the braces form.
bool names_guid(const std::string& adapter_name, const Guid& guid) {
    // Letters a to z are compared without case, and the name may come with or without braces: the
    // substr drops the first and last character, leaving 36 of the 38.
    std::string upper = adapter_name;
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const auto text = guid.to_string();
    return upper == text || upper == text.substr(1, text.size() - 2);
}

}  // namespace

std::uint32_t get_adapters_addresses(std::size_t buffer_size, std::vector<Adapter>* adapters,
                                     std::size_t* required_size) {
    std::lock_guard lock(g_mutex);
    ++g_listing_calls;
    // A planned failure comes before the overflow check and leaves pending overflows and both
    // output parameters as they were.
    if (g_listing_failure != kOk) {
        const auto code = g_listing_failure;
        g_listing_failure = kOk;
        return code;
    }
    const auto rows = load();
    // Each entry of the real list is a few hundred bytes; the buffer must hold them.
    const std::size_t needed = 1024 + rows.size() * 448;
    // The size asked for is always larger than the one offered, even when the overflow is forced:
    // with 1920 needed and a buffer of 4000, the caller is told 5024. A caller that grows its
    // buffer and retries therefore gets through once the forced overflows run out.
    if (g_overflows > 0 || buffer_size < needed) {
        if (g_overflows > 0) --g_overflows;
        *required_size = std::max(needed, buffer_size + 1024);
        return kErrorBufferOverflow;
    }
    adapters->clear();
    for (const auto& r : rows) adapters->push_back(r.adapter);
    return kOk;
}

std::uint32_t set_interface_dns_settings(const Guid& interface_guid, const DnsSettings& settings) {
    std::lock_guard lock(g_mutex);
    auto rows = load();
    for (auto& r : rows) {
        if (!names_guid(r.adapter.adapter_name, interface_guid)) continue;
        // The row's planned result is returned before the settings are looked at, and nothing is
        // saved.
        if (r.set_result != kOk) return r.set_result;
        if (settings.version != kDnsSettingsVersion1) return 87;  // ERROR_INVALID_PARAMETER
        // Without this flag the stored name server stays as it is and the call still succeeds.
        if (settings.flags & kDnsSettingNameServer) r.name_server = settings.name_server;
        save(rows);
        return kOk;
    }
    return kErrorFileNotFound;
}

std::uint32_t get_interface_dns_settings(const Guid& interface_guid, DnsSettings* settings) {
    std::lock_guard lock(g_mutex);
    // The first matching row wins, as in set_interface_dns_settings(), so both work on the same
    // adapter if a name appears twice.
    for (const auto& r : load()) {
        if (!names_guid(r.adapter.adapter_name, interface_guid)) continue;
        settings->version = kDnsSettingsVersion1;
        settings->flags = kDnsSettingNameServer;
        settings->name_server = r.name_server;
        return kOk;
    }
    return kErrorFileNotFound;
}

namespace testing {

void write_adapters(const std::vector<AdapterRow>& rows) {
    std::lock_guard lock(g_mutex);
    save(rows);
}

std::vector<AdapterRow> read_adapters() {
    std::lock_guard lock(g_mutex);
    return load();
}

void overflow_next(int count) {
    std::lock_guard lock(g_mutex);
    // Replaces the pending count instead of adding to it, so 0 cancels it.
    g_overflows = count;
}

void fail_next_listing(std::uint32_t code) {
    std::lock_guard lock(g_mutex);
    g_listing_failure = code;
}

int listing_calls() {
    std::lock_guard lock(g_mutex);
    return g_listing_calls;
}

}  // namespace testing

}  // namespace murvello_service::platform::ip_helper
