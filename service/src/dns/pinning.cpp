/*
 * Points the name servers of active network adapters at a given address and later puts their
 * earlier settings back. Both directions list the adapters first, then hold one mutex while they
 * load a JSON file of earlier settings, change the interfaces one by one and update that file. The
 * order differs on purpose: pinning stores a newly read setting before it changes the interface,
 * while restoring drops an entry only after the change succeeded and writes the file once at the
 * end. The remaining entry points only choose between these two paths.
 */
#include "dns/pinning.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "dns/proxy.h"
#include "base/logging.h"
#include "base/paths.h"

namespace murvello_service::dns_proxy {

namespace iph = platform::ip_helper;
namespace fs = std::filesystem;

namespace {

struct Interface {
    std::string label;
    iph::Guid guid;
};

// Reads digits from the left: "1f" gives 1 * 16 + 15 = 31. Empty text and any non-hex character
// are refused. Length is not checked here, and a 17th digit would push the first one out of the 64
// bits, so callers limit the length before they call. After a false return, out may hold a partial
// value.
bool hex_value(const std::string& text, std::uint64_t& out) {
    if (text.empty()) return false;
    out = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        out = out * 16 + static_cast<std::uint64_t>(d);
    }
    return true;
}

// An empty list means that no adapter qualified; nullopt means that the adapters could not be
// read, and callers then change nothing.
std::optional<std::vector<Interface>> list_interfaces() {
    std::size_t size = 32768;
    std::vector<iph::Adapter> adapters;
    // The needed size can grow between two calls when an adapter appears, so an overflow retries
    // with the size just reported. After four overflows in a row the function gives up with
    // nullopt and no log line.
    for (int call = 0; call < 4; ++call) {
        std::size_t required = 0;
        const auto code = iph::get_adapters_addresses(size, &adapters, &required);
        if (code == iph::kOk) {
            std::vector<Interface> out;
            for (const auto& a : adapters) {
                // Adapters that are down are skipped for restoring as well as for pinning, so
                // their saved entries stay in the file until a restore finds them up.
                if (a.if_type == iph::kIfTypeSoftwareLoopback || a.oper_status != iph::kIfOperStatusUp) continue;
                if (a.adapter_name.empty()) continue;
                auto guid = parse_interface_guid(a.adapter_name);
                if (!guid) continue;
                out.push_back({a.friendly_name ? *a.friendly_name : a.adapter_name, *guid});
            }
            return out;
        }
        if (code == iph::kErrorBufferOverflow) {
            size = required;
            continue;
        }
        logging::error(kLogTarget, "não foi possível enumerar adaptadores de rede",
                       {{"error", logging::display("GetAdaptersAddresses falhou com código " + std::to_string(code))}});
        return std::nullopt;
    }
    return std::nullopt;
}

// Saved settings: interface GUID text -> its name servers, null for automatic.
using Saved = nlohmann::json;

// Pinning and restoring read and rewrite the saved file as a whole.
std::mutex g_saved_mutex;

// A file that is missing, does not parse or holds something other than an object counts as nothing
// saved. Callers can therefore use the result as an object without checking it.
Saved load_saved(const fs::path& data_dir) {
    std::ifstream in(data_dir / kPreviousDnsFile, std::ios::binary);
    if (!in) return Saved::object();
    try {
        auto j = Saved::parse(in);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return Saved::object();
}

// With no entries left the file is removed instead of being written as an empty object. An error
// in that removal is ignored and still counts as success; a ServiceError from writing is logged
// and returned as false.
bool store_saved(const fs::path& data_dir, const Saved& saved) {
    try {
        if (saved.empty()) {
            std::error_code ec;
            fs::remove(data_dir / kPreviousDnsFile, ec);
            return true;
        }
        paths::write_file_atomic(data_dir / kPreviousDnsFile, saved.dump(2));
        return true;
    } catch (const ServiceError& e) {
        logging::warn(kLogTarget, "falha ao guardar o DNS anterior das interfaces", {{"error", logging::display(e.what())}});
        return false;
    }
}

// An empty servers value asks for automatic name servers. The result is 1 or 0 so that callers can
// add it straight to their count; shown is used for the log line only.
std::uint32_t set_one(const Interface& itf, const std::optional<std::string>& servers, const std::string& shown) {
    iph::DnsSettings settings;
    settings.name_server = servers;
    const auto code = iph::set_interface_dns_settings(itf.guid, settings);
    if (code != iph::kOk) {
        logging::warn(kLogTarget, "falha ao configurar o DNS da interface", {{"adaptador", itf.label}, {"codigo", code}});
        return 0;
    }
    logging::info(kLogTarget, "DNS da interface configurado", {{"adaptador", itf.label}, {"dns", shown}});
    return 1;
}

std::uint32_t pin(const std::string& server, const fs::path& data_dir, bool only_unpinned) {
    // Enumerated before the lock is taken, so the mutex covers only the work on the saved file and
    // the interfaces.
    const auto interfaces = list_interfaces();
    if (!interfaces) return 0;
    std::lock_guard lock(g_saved_mutex);
    auto saved = load_saved(data_dir);
    std::uint32_t count = 0;
    for (const auto& itf : *interfaces) {
        iph::DnsSettings current;
        const bool known = iph::get_interface_dns_settings(itf.guid, &current) == iph::kOk;
        // Compares the whole text: a list that holds the server next to another address is not
        // equal, and neither is an interface on automatic, which has no text.
        const bool already = known && current.name_server == server;
        // Without only_unpinned, an interface that already has the server is set again and
        // counted.
        if (already && only_unpinned) continue;
        const auto key = itf.guid.to_string();
        // Our own earlier pin is not the interface's setting: keep what was saved then.
        if (known && !already && !saved.contains(key)) {
            // Null records that the interface was on automatic, which differs from having no
            // entry: a key that is present, even with null, is not overwritten by a later pin.
            saved[key] = current.name_server ? Saved(*current.name_server) : Saved(nullptr);
            // Without the saved setting a restore would lose the interface's own
            // servers, so an interface is pinned only once its setting is kept.
            if (!store_saved(data_dir, saved)) {
                // Taken back out of memory as well, or the next interface's successful store would
                // write an entry for an interface that was never pinned.
                saved.erase(key);
                continue;
            }
        }
        count += set_one(itf, server, server);
    }
    return count;
}

}  // namespace

std::optional<iph::Guid> parse_interface_guid(const std::string& adapter_name) {
    // Text that is not valid UTF-8 becomes empty, which splits into a single empty group and is
    // refused by the group count below.
    std::string text = config::is_valid_utf8(adapter_name) ? adapter_name : std::string();
    const auto t = config::trimmed(text);
    text = t ? *t : std::string();
    while (!text.empty() && text.front() == '{') text.erase(text.begin());
    while (!text.empty() && text.back() == '}') text.pop_back();
    std::vector<std::string> groups;
    std::size_t start = 0;
    while (true) {
        const auto dash = text.find('-', start);
        // The last group has no dash after it and takes the rest of the text. Two dashes in a row
        // give an empty group, which still counts towards the five.
        groups.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (groups.size() != 5) return std::nullopt;
    std::uint64_t d1, d2, d3, last;
    // The first three groups may be shorter than their full width and are read as plain numbers,
    // so "1f" here means 0x0000001f. The upper limits keep the narrowing casts below from losing
    // bits.
    if (groups[0].size() > 8 || !hex_value(groups[0], d1)) return std::nullopt;
    if (groups[1].size() > 4 || !hex_value(groups[1], d2)) return std::nullopt;
    if (groups[2].size() > 4 || !hex_value(groups[2], d3)) return std::nullopt;
    // The last two groups form one run of eight bytes, so they are joined and must have exactly 16
    // digits together.
    const auto tail = groups[3] + groups[4];
    if (tail.size() != 16 || !hex_value(tail, last)) return std::nullopt;
    iph::Guid g;
    g.data1 = static_cast<std::uint32_t>(d1);
    g.data2 = static_cast<std::uint16_t>(d2);
    g.data3 = static_cast<std::uint16_t>(d3);
    // Takes the highest byte first: i = 0 shifts by 56 and i = 7 by 0, so a tail of
    // 0123456789abcdef fills data4 with 01, 23, 45 and so on up to ef, in written order.
    for (int i = 0; i < 8; ++i) g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(last >> (56 - 8 * i));
    return g;
}

std::uint32_t pin_system_dns(const std::optional<std::string>& server, const fs::path& data_dir) {
    if (server) return pin(*server, data_dir, false);

    const auto interfaces = list_interfaces();
    if (!interfaces) return 0;
    std::lock_guard lock(g_saved_mutex);
    auto saved = load_saved(data_dir);
    std::uint32_t count = 0;
    for (const auto& itf : *interfaces) {
        const auto key = itf.guid.to_string();
        std::optional<std::string> previous;
        // A null entry and a missing one both leave previous empty, so either way the interface
        // goes to automatic.
        if (saved.contains(key) && saved[key].is_string()) previous = saved[key].get<std::string>();
        const auto changed = set_one(itf, previous, previous ? *previous : std::string("automático"));
        // An entry whose interface could not be changed is kept, so a later restore can try it
        // again.
        if (changed) saved.erase(key);
        count += changed;
    }
    store_saved(data_dir, saved);
    return count;
}

std::uint32_t pin_unpinned_interfaces(const std::string& server, const fs::path& data_dir) {
    return pin(server, data_dir, true);
}

// Passes the address without its port. This overload does not look at manage_system_dns;
// pin_system_dns_managed does.
std::uint32_t pin_system_dns(const config::ServiceConfig& config, bool pin) {
    return pin_system_dns(pin ? std::optional<std::string>(config.dns_listen.ip_text()) : std::nullopt,
                          config.data_dir);
}

// The setting switches off restoring as well as pinning, since both come through here and differ
// only in whether server has a value.
std::uint32_t pin_system_dns_managed(const config::ServiceConfig& config, const std::optional<std::string>& server) {
    if (!config.manage_system_dns) {
        logging::info(kLogTarget, "gestão do DNS do sistema desativada por configuração");
        return 0;
    }
    return pin_system_dns(server, config.data_dir);
}

}  // namespace murvello_service::dns_proxy
