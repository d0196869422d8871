/*
 * Works out, as plain data, which network filters a rule document calls for. `plan_inputs` reduces
 * the document, the configuration and the proxy's state to a few flags and sets;
 * `build_filter_specs` turns these into a plan and a list of filter specs, which it returns
 * without installing them. Application blocks depend only on the blocked ids, while the QUIC,
 * encrypted-DNS and DNS filters also need rules about names and a running proxy.
 * `log_plan_closing_messages` takes the finished plan and reports what could not be covered.
 */
#include "host/filter_plan.h"

#include "platform/net.h"

#include "base/logging.h"
#include "platform/process.h"
#include "host/wfp.h"

namespace murvello_service::wfp {

namespace {

constexpr std::array<std::array<std::uint8_t, 4>, 26> kDohV4 = {{
    {1, 1, 1, 1}, {1, 0, 0, 1}, {1, 1, 1, 2}, {1, 0, 0, 2}, {1, 1, 1, 3}, {1, 0, 0, 3},
    {8, 8, 8, 8}, {8, 8, 4, 4}, {9, 9, 9, 9}, {149, 112, 112, 112}, {9, 9, 9, 10}, {9, 9, 9, 11},
    {94, 140, 14, 14}, {94, 140, 15, 15}, {94, 140, 14, 15}, {94, 140, 15, 16},
    {208, 67, 222, 222}, {208, 67, 220, 220}, {45, 90, 28, 0}, {45, 90, 30, 0},
    {194, 242, 2, 2}, {194, 242, 2, 3}, {76, 76, 2, 0}, {76, 76, 10, 0},
    {185, 222, 222, 222}, {45, 11, 45, 11},
}};

// Kept as text and parsed on each build. Here too the size must match, or the rest would be null
// pointers.
constexpr std::array<const char*, 12> kDohV6 = {
    "2606:4700:4700::1111", "2606:4700:4700::1001", "2606:4700:4700::1113", "2606:4700:4700::1003",
    "2001:4860:4860::8888", "2001:4860:4860::8844", "2620:fe::fe",          "2620:fe::9",
    "2a10:50c0::ad1:ff",    "2a10:50c0::ad2:ff",    "2620:119:35::35",      "2620:119:53::53",
};

// The IP protocol numbers, which also appear as such in the filter names: "(6)" is TCP, "(17)" is
// UDP.
constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;

const char* family_text(Family f) { return f == Family::IPv4 ? "v4" : "v6"; }

// For log text only: two items give `["a.exe", "b.exe"]`, none gives `[]`. Quotes inside an item
// are not escaped.
std::string join(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

}  // namespace

PlanInputs plan_inputs(const rules::RuleSetDocument* document, std::set<std::string> blocked_ids,
                       const config::ServiceConfig& config, bool dns_proxy_running) {
    PlanInputs in;
    in.app_search_paths = config.app_search_paths;
    in.block_quic = config.block_quic;
    in.dns_proxy_running = dns_proxy_running;
    // Without a document the blocked ids are dropped and only the configuration and proxy state
    // are returned; `build_filter_specs` then plans nothing.
    if (!document) return in;
    in.has_document = true;
    in.blocked_ids = std::move(blocked_ids);
    const bool default_blocks = document->defaults.action == rules::RuleAction::Block;
    // A default of "block" concerns names by itself, even with no rules at all.
    bool names = default_blocks;
    bool windows_apps = false;
    auto look_at = [&](const rules::Target& target) {
        if (auto* app = std::get_if<rules::Target::App>(&target.value)) {
            windows_apps |= app->platform == rules::RulePlatform::Windows;
        } else {
            names = true;  // a domain or a category, whatever its action, schedule or mode
        }
    };
    // Quotas count like rules. With an "allow" default and a single Windows app rule, `names`
    // stays false and no DNS filter is planned; one quota on a category is enough to turn it true.
    for (const auto& rule : document->rules) look_at(rule.target);
    for (const auto& quota : document->quotas) look_at(quota.target);
    in.names_blocked = names;
    in.default_block_with_windows_apps = default_blocks && windows_apps;
    const auto self = platform::own_image_path();
    // An empty path leaves the field unset, which later stops the DNS pin from being built.
    if (!self.empty()) in.service_executable = self;
    return in;
}

PlannedFilters build_filter_specs(const PlanInputs& in) {
    PlannedFilters out;
    auto& plan = out.plan;
    auto& specs = out.specs;
    if (!in.has_document) return out;

    // Coming from a set, the ids are sorted and without duplicates, so the plan has the same order
    // each time.
    plan.blocked_ids.assign(in.blocked_ids.begin(), in.blocked_ids.end());
    // This flag only leads to the warning; it adds no filter.
    if (in.default_block_with_windows_apps) {
        logging::warn(kLogTarget,
                     "defaults.action=block não vira bloqueio total de aplicativos no WFP (ver comentário em wfp); "
                     "o bloqueio por padrão continua valendo para nomes via proxy DNS");
    }
    const auto resolution = resolve_executables(in.blocked_ids, in.app_search_paths);
    for (const auto& id : plan.blocked_ids) {
        // One id may resolve to several files, and each gets its own filters. An id that is absent
        // and one with an empty list are both unresolved.
        auto it = resolution.find(id);
        if (it != resolution.end() && !it->second.empty()) {
            plan.resolved_paths.insert(plan.resolved_paths.end(), it->second.begin(), it->second.end());
        } else {
            plan.unresolved_ids.push_back(id);
        }
    }
    // Both conditions are needed: with the proxy down, sending all DNS to it would leave the
    // machine without name resolution. `block_quic` has no effect outside this case.
    if (in.names_blocked && in.dns_proxy_running) {
        plan.quic = in.block_quic;
        plan.doh = true;
        plan.dns = true;
    }
    plan.service_executable = in.service_executable;

    // A. Applications.
    for (const auto& path : plan.resolved_paths) {
        std::vector<std::uint8_t> id;
        try {
            // A failure costs only this executable its filters; its path stays in `resolved_paths`
            // and the loop goes on.
            id = app_id_from_path(path);
        } catch (const WfpError& e) {
            logging::error(kLogTarget, "não foi possível obter o AppID; este executável fica sem filtro",
                          {{"executavel", path}, {"error", logging::display(e.what())}});
            continue;
        }
        // A path that ends in a separator has no file name, so the whole path is shown instead.
        const auto last = path.filename().empty() ? path.string() : path.filename().string();
        // A spec carries one address family, so each executable takes two: three paths give six
        // specs.
        for (auto family : {Family::IPv4, Family::IPv6}) {
            specs.push_back({"Murvello bloqueio de app " + last + " (" + family_text(family) + ")",
                             "Bloqueia conexões de saída de " + path.string(),
                             {AppId{id}},
                             family,
                             FilterAction::block,
                             kBlockWeight});
        }
    }

    // B. QUIC.
    if (plan.quic) {
        for (auto family : {Family::IPv4, Family::IPv6}) {
            specs.push_back({std::string("Murvello bloqueio de QUIC (") + family_text(family) + ")",
                             "Bloqueia UDP 443 para forçar o tráfego por TCP/TLS",
                             {Protocol{kUdp}, RemotePort{443}},
                             family,
                             FilterAction::block,
                             kBlockWeight});
        }
    }

    // C. Known encrypted-DNS resolvers.
    if (plan.doh) {
        const std::string description = "Bloqueia DNS-over-HTTPS para resolver conhecido";
        for (const auto& a : kDohV4) {
            const auto text = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                              std::to_string(a[3]);
            const std::uint32_t number = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                                         (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
            // Only port 443 is closed for these addresses, over TCP and UDP alike: 26 addresses
            // give 52 specs.
            for (auto proto : {kTcp, kUdp}) {
                specs.push_back({"Murvello bloqueio de DoH " + text + " (" + std::to_string(proto) + ")",
                                 description,
                                 {RemoteV4{number}, Protocol{proto}, RemotePort{443}},
                                 Family::IPv4,
                                 FilterAction::block,
                                 kBlockWeight});
            }
        }
        for (const char* text : kDohV6) {
            in6_addr addr{};
            // Only 1 means success; a malformed entry is logged and skipped, and the others are
            // still planned.
            if (inet_pton(AF_INET6, text, &addr) != 1) {
                logging::error(kLogTarget, "IPv6 de resolver DoH malformado na lista embutida", {{"endereco", text}});
                continue;
            }
            // The name uses the address as the system writes it, so it does not depend on how the
            // table spells it.
            char canon[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &addr, canon, sizeof canon);
            RemoteV6 v6;
            // These 16 bytes stay in network order, unlike the IPv4 address, which is passed as a
            // number.
            std::copy(addr.s6_addr, addr.s6_addr + 16, v6.address.begin());
            for (auto proto : {kTcp, kUdp}) {
                specs.push_back({std::string("Murvello bloqueio de DoH ") + canon + " (" + std::to_string(proto) + ")",
                                 description,
                                 {v6, Protocol{proto}, RemotePort{443}},
                                 Family::IPv6,
                                 FilterAction::block,
                                 kBlockWeight});
            }
        }
    }

    // D. DNS pin: never half-built, since blocking ports 53 and 853 without
    // the proxy's own permit would cut the machine off from name resolution.
    if (plan.dns) {
        // Checked before any spec of this group is added. `plan.dns` stays true, which is how the
        // closing messages recognise a pin that was wanted but not built.
        if (!plan.service_executable) {
            logging::error(kLogTarget,
                          "executável do serviço não resolvido; a fixação de DNS instalaria o bloqueio sem o permit "
                          "do próprio proxy e foi abortada");
        } else {
            // Stays empty if the AppID cannot be obtained, and then the permits and the blocks are
            // left out together.
            std::optional<std::vector<std::uint8_t>> service_id;
            try {
                service_id = app_id_from_path(*plan.service_executable);
            } catch (const WfpError& e) {
                logging::error(kLogTarget,
                              "não foi possível obter o AppID do serviço; a fixação de DNS seria perigosa e foi "
                              "abortada",
                              {{"error", logging::display(e.what())}});
            }
            if (service_id) {
                // Lets the service itself reach port 53 anywhere, in four specs. They overlap with
                // the blocks below, so the pin works only while `kPermitWeight` outranks
                // `kBlockWeight`.
                for (auto family : {Family::IPv4, Family::IPv6}) {
                    for (auto proto : {kUdp, kTcp}) {
                        specs.push_back({std::string("Murvello permite DNS do serviço (") + family_text(family) + "/" +
                                             std::to_string(proto) + ")",
                                         "Permite que o proxy DNS do serviço consulte o upstream",
                                         {AppId{*service_id}, Protocol{proto}, RemotePort{53}},
                                         family,
                                         FilterAction::permit,
                                         kPermitWeight});
                    }
                }
                // Setting the last byte gives ::1, provided the other fifteen start out as zero.
                RemoteV6 loopback6;
                loopback6.address[15] = 1;
                const std::pair<Family, ConditionSpec> locals[] = {{Family::IPv4, RemoteV4{0x7F000001}},
                                                                   {Family::IPv6, loopback6}};
                for (const auto& [family, address] : locals) {
                    for (auto proto : {kUdp, kTcp}) {
                        specs.push_back({std::string("Murvello permite DNS local (") + family_text(family) + "/" +
                                             std::to_string(proto) + ")",
                                         "Permite consultas ao proxy DNS em 127.0.0.1:53",
                                         {address, Protocol{proto}, RemotePort{53}},
                                         family,
                                         FilterAction::permit,
                                         kPermitWeight});
                    }
                }
                // The blocks name no program and no address, so they catch whatever the permits
                // above do not: two families, two ports and two protocols make eight specs. Port
                // 853 is the one for DNS over TLS, and it has no permit, not even for the service.
                for (auto family : {Family::IPv4, Family::IPv6}) {
                    for (std::uint16_t port : {53, 853}) {
                        for (auto proto : {kUdp, kTcp}) {
                            specs.push_back({"Murvello bloqueia DNS externo " + std::to_string(port) + "/" +
                                                 std::to_string(proto) + " (" + family_text(family) + ")",
                                             "Força toda resolução de nomes pelo proxy local",
                                             {Protocol{proto}, RemotePort{port}},
                                             family,
                                             FilterAction::block,
                                             kBlockWeight});
                        }
                    }
                }
                // Set only once all sixteen specs of the group are in the list, so it tells a pin
                // that was built from one merely asked for in `plan.dns`.
                plan.dns_pinned = true;
            }
        }
    }
    return out;
}

// Separate from the building, so the caller decides when these warnings appear. The second covers
// only a missing executable path; a failed AppID was already logged during the build.
void log_plan_closing_messages(const FilterPlan& plan) {
    if (!plan.unresolved_ids.empty()) {
        logging::warn(kLogTarget,
                     "executáveis do ruleset não encontrados nesta máquina; o watchdog volta a procurá-los e "
                     "reconcilia quando algum aparecer",
                     {{"executaveis", logging::display(join(plan.unresolved_ids))}});
    }
    if (plan.dns && !plan.service_executable) {
        logging::warn(kLogTarget,
                     "fixação de DNS pedida pelo documento mas não instalada: o executável do serviço não foi "
                     "resolvido e sem ele o bloqueio derrubaria a resolução da máquina");
    }
}

}  // namespace murvello_service::wfp
