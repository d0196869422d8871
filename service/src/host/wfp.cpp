/*
 * Turns a filter plan into persistent Windows Filtering Platform filters, and takes them away
 * again. The state-based overloads at the end gather inputs from the running service and hand them
 * to the plan-based functions, which build the specs, open an engine handle and write the filters.
 * Filters are tagged with one provider key, and that tag is how a later run finds the ones to
 * replace or delete. Engine failures surface as WfpError through a shared check, except for
 * deletions of single filters, which are logged and skipped. The only state kept between calls is
 * the flag that the platform is unavailable.
 */
#include "host/wfp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/logging.h"

namespace murvello_service::wfp {

namespace pw = platform::wfp;

namespace {

// Pads the code to eight hexadecimal digits, so 5 becomes 0x00000005; that takes ten characters
// plus the terminator and fits the buffer.
std::string error_text(const std::string& operacao, std::uint32_t codigo, const std::string& detalhe) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", codigo);
    return operacao + " falhou com código " + hex + " (" + detalhe + ")";
}

void check(const char* operacao, std::uint32_t code) {
    if (code != pw::kOk) throw WfpError(operacao, code, pw::error_message(code));
}

// The provider and sublayer are persistent, so they usually exist from an earlier apply. Both
// "already exists" codes therefore count as success.
bool added_or_present(std::uint32_t code) {
    return code == pw::kOk || code == pw::kErrorAlreadyExists || code == pw::kFwpAlreadyExists;
}

// IPv4 and IPv6 addresses share one field and differ in value type: the IPv4 address travels in
// the number, the IPv6 address as 16 bytes.
pw::Condition to_condition(const ConditionSpec& wanted) {
    pw::Condition c;
    if (auto* a = std::get_if<AppId>(&wanted)) {
        c.field = pw::Field::AleAppId;
        c.type = pw::ValueType::ByteBlob;
        c.bytes = a->bytes;
    } else if (auto* p = std::get_if<Protocol>(&wanted)) {
        c.field = pw::Field::IpProtocol;
        c.type = pw::ValueType::Uint8;
        c.number = p->number;
    } else if (auto* r = std::get_if<RemotePort>(&wanted)) {
        c.field = pw::Field::IpRemotePort;
        c.type = pw::ValueType::Uint16;
        c.number = r->port;
    } else if (auto* v4 = std::get_if<RemoteV4>(&wanted)) {
        c.field = pw::Field::IpRemoteAddress;
        c.type = pw::ValueType::Uint32;
        c.number = v4->address;
    } else if (auto* v6 = std::get_if<RemoteV6>(&wanted)) {
        c.field = pw::Field::IpRemoteAddress;
        c.type = pw::ValueType::ByteArray16;
        c.bytes.assign(v6->address.begin(), v6->address.end());
    }
    return c;
}

// The provider key set here is what enumerate_provider_filters searches by; a filter added without
// it would never be found for replacement or removal. The family picks the layer, so an IPv4 spec
// acts only on IPv4 connects, and covering both families takes two specs.
pw::Filter to_filter(const FilterSpec& wanted) {
    pw::Filter f;
    f.key = "{00000000-0000-0000-0000-000000000000}";
    f.name = wanted.name;
    f.description = wanted.description;
    f.persistent = true;
    f.provider_key = kProviderKey;
    f.layer = wanted.family == Family::IPv4 ? pw::Layer::AleAuthConnectV4 : pw::Layer::AleAuthConnectV6;
    f.sublayer_key = kSublayerKey;
    f.weight = wanted.weight;
    for (const auto& c : wanted.conditions) f.conditions.push_back(to_condition(c));
    f.action = wanted.action == FilterAction::block ? pw::Action::Block : pw::Action::Permit;
    return f;
}

}  // namespace

// The base class is initialised first, so the message is built from the strings before they are
// moved into the members.
WfpError::WfpError(std::string operacao, std::uint32_t codigo, std::string detalhe)
    : ServiceError(error_text(operacao, codigo, detalhe)),
      operacao_(std::move(operacao)),
      codigo_(codigo),
      detalhe_(std::move(detalhe)) {}

namespace {

constexpr std::uint32_t kErrorNotSupported = 1764;
// Stays set for the life of the process once raised, apart from the testing reset.
std::atomic<bool> g_unavailable{false};

}  // namespace

bool platform_unavailable() { return g_unavailable.load(); }

namespace testing {
void reset_platform_unavailable() { g_unavailable.store(false); }
}  // namespace testing

EngineHandle open_engine() {
    EngineHandle engine;
    const auto code = pw::engine_open(&engine);
    // The exchange returns the earlier value, so only the first such answer logs, even with
    // concurrent callers. The check below still throws on each one.
    if (code == kErrorNotSupported && !g_unavailable.exchange(true)) {
        logging::warn(kLogTarget, "Filtering Platform indisponível neste sistema; filtros de aplicativos desligados, o "
                                  "proxy DNS e o pipe continuam",
                      {{"codigo", code}});
    }
    check("FwpmEngineOpen0", code);
    return engine;
}

// Collects all ids before returning, so a caller can delete filters without disturbing an open
// enumeration.
std::vector<std::uint64_t> enumerate_provider_filters(pw::Engine& engine) {
    std::vector<std::uint64_t> ids;
    for (auto layer : {pw::Layer::AleAuthConnectV4, pw::Layer::AleAuthConnectV6}) {
        std::uint64_t handle = 0;
        check("FwpmFilterCreateEnumHandle0", engine.filter_create_enum_handle(kProviderKey, layer, &handle));
        while (true) {
            std::vector<pw::Filter> page;
            const auto code = engine.filter_enum(handle, 64, &page);
            if (code != pw::kOk) {
                // The handle is released before the check, because the throw would skip the
                // release after the loop.
                engine.filter_destroy_enum_handle(handle);
                check("FwpmFilterEnum0", code);
            }
            for (const auto& f : page) ids.push_back(f.id);
            // A page with fewer than 64 entries is the last. With 130 filters the pages hold 64,
            // 64 and 2; with exactly 128, a third, empty page ends the loop.
            if (page.size() < 64) break;
        }
        engine.filter_destroy_enum_handle(handle);
    }
    return ids;
}

// Counts only successful deletions. One refused filter does not stop the others, but a failed
// enumeration still throws.
std::uint32_t delete_provider_filters(pw::Engine& engine) {
    std::uint32_t deleted = 0;
    for (auto id : enumerate_provider_filters(engine)) {
        const auto code = engine.filter_delete_by_id(id);
        if (code != pw::kOk) {
            logging::warn(kLogTarget, "falha ao remover filtro WFP",
                         {{"filtro", id}, {"codigo", code}});
            continue;
        }
        ++deleted;
    }
    return deleted;
}

std::vector<std::uint8_t> app_id_from_path(const std::filesystem::path& path) {
    std::vector<std::uint8_t> blob;
    check("FwpmGetAppIdFromFileName0", pw::app_id_from_file_name(path, &blob));
    // A successful call that yields no bytes is treated as a failure, since a condition built from
    // it would identify no application. The code is 0 because the engine reported no error.
    if (blob.empty()) throw WfpError("FwpmGetAppIdFromFileName0", 0, "blob de AppID nulo");
    return blob;
}

FilterRecord apply_filters(const PlanInputs& inputs) {
    // Planning comes before the engine is opened, so an exception here leaves the installed
    // filters untouched.
    const auto planned = build_filter_specs(inputs);
    const auto& plan = planned.plan;

    auto engine = open_engine();
    pw::Provider provider{kProviderKey, "Murvello", "Provider de filtros do Murvello", true, "Murvello"};
    // The sublayer refers to the provider by key, so the provider goes first. Both are added
    // before the transaction begins, so an abort does not take them back.
    if (const auto code = engine->provider_add(provider); !added_or_present(code)) check("FwpmProviderAdd0", code);
    pw::SubLayer sublayer{kSublayerKey, "Murvello", "Sublayer de enforcement do Murvello", true, kProviderKey,
                          kSublayerWeight};
    if (const auto code = engine->sublayer_add(sublayer); !added_or_present(code)) check("FwpmSubLayerAdd0", code);

    check("FwpmTransactionBegin0", engine->transaction_begin());
    std::uint32_t added = 0;
    // Deleting the old set and adding the new one share the transaction, so a failed add rolls
    // back the deletions too and the earlier filters keep working.
    try {
        delete_provider_filters(*engine);
        for (const auto& wanted : planned.specs) {
            std::uint64_t id = 0;
            check("FwpmFilterAdd0", engine->filter_add(to_filter(wanted), &id));
            ++added;
        }
    } catch (const WfpError&) {
        engine->transaction_abort();
        throw;
    }
    check("FwpmTransactionCommit0", engine->transaction_commit());

    // Reached only after a successful commit, so the log lines and the record never describe a set
    // that was rolled back.
    log_plan_closing_messages(plan);
    logging::info(kLogTarget, "filtros WFP reconciliados",
                 {{"filtros", added},
                  {"apps", plan.resolved_paths.size()},
                  {"quic", plan.quic},
                  {"doh", plan.doh},
                  {"dns", plan.dns_pinned}});

    FilterRecord record;
    // A plan without specs still commits and clears the old set, but is recorded as not installed,
    // with a count of 0.
    record.installed = added > 0;
    record.filter_count = added;
    for (const auto& p : plan.resolved_paths) record.blocked_apps.push_back(p.string());
    record.blocked_names = plan.blocked_ids;
    record.unresolved_apps = plan.unresolved_ids;
    std::sort(record.unresolved_apps.begin(), record.unresolved_apps.end());
    record.quic_blocked = plan.quic;
    record.doh_blocked = plan.doh;
    record.dns_pinned = plan.dns_pinned;
    record.last_applied_at = std::chrono::system_clock::now();
    return record;
}

// Runs without an explicit transaction, so each deletion takes effect by itself.
FilterRecord remove_filters() {
    auto engine = open_engine();
    const auto deleted = delete_provider_filters(*engine);
    logging::info(kLogTarget, "filtros WFP removidos", {{"filtros", deleted}});
    return FilterRecord{};
}

}  // namespace murvello_service::wfp

namespace murvello_service::wfp {

// Document and categories come from one snapshot, so they belong together; the proxy flag is read
// separately. Without a document the plan gets no blocked applications, only the settings and that
// flag.
PlanInputs plan_inputs(const state::ServiceState& state) {
    const auto snapshot = state::enforcement_snapshot(state);
    const bool running = state.dns_proxy_running.load();
    if (!snapshot.document) return plan_inputs(nullptr, {}, state.config, running);
    // Stands in when the snapshot carries no categories, so the document's decision can still be
    // evaluated.
    static const rules::categories::CategorySets no_categories;
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(state.clock->utc_now());
    auto blocked = state::blocked_windows_apps(*snapshot.document,
                                               snapshot.categories ? *snapshot.categories : no_categories, now);
    return plan_inputs(snapshot.document.get(), std::move(blocked), state.config, running);
}

FilterRecord apply_filters(const state::ServiceState& state) { return apply_filters(plan_inputs(state)); }

// The removal runs before the state is written, so if it throws, the previous record stays in
// place.
void remove_filters(state::ServiceState& state) { state::set_wfp_state(state, remove_filters()); }

}  // namespace murvello_service::wfp
