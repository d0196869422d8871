/*
 * Checks the running service's protections and repairs them, and restarts the service from outside
 * when it has stopped. Inside the service, watchdog_loop calls tick at a fixed interval; its
 * checks compare files, filters and the proxy with what a WatchdogHost says should hold, and most
 * repairs go through reinstall. StateWatchdogHost supplies that view from the live ServiceState.
 * The external watchdog is a separate loop that polls the service through ServiceControl and is
 * registered as a scheduled task.
 */
#include "host/watchdog.h"
#include "platform/crypto.h"
#include "platform/zones.h"


#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "dns/pinning.h"
#include "dns/socket.h"
#include "dns/threads.h"
#include "base/logging.h"
#include "base/paths.h"
#include "rules/store.h"
#include "state/state.h"

namespace murvello_service::watchdog {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "murvello_service::watchdog";

// The names a and b give ["a", "b"], and an empty set gives []. The set is sorted, so equal sets
// give equal text.
std::string list_text(const std::set<std::string>& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& i : items) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + i + "\"";
    }
    return out + "]";
}

// Sixteen random bytes with the version and variant bits forced. In b[6] the high half becomes 4
// (0xAB turns into 0x4B); in b[8] the top two bits become 10 (0xFF turns into 0xBF). The buffer
// holds the 36 characters and the terminating zero.
std::string new_uuid_v4() {
    unsigned char b[16];
    system::fill_random(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// Formats the whole seconds and the rest separately, since strftime has no fractions. A time
// exactly on the second gets no fraction.
std::string utc_now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    const std::tm tm = system::utc_calendar(t);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = base;
    if (nanos != 0) {
        char frac[16];
        // Padding to nine digits keeps the leading zeros that the cuts below rely on: 5000000 ns
        // becomes "005000000" and then ".005", while 123456000 ns becomes ".123456".
        std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
        std::string f = frac;
        // 3, 6 or 9 digits: the fewest that are exact.
        if (f.substr(3) == "000000") f = f.substr(0, 3);
        else if (f.substr(6) == "000") f = f.substr(0, 6);
        out += "." + f;
    }
    return out + "Z";
}

// Keeps "no exit code" apart from a code: 1 gives "Some(1)", an empty value "None".
std::string exit_code_text(const std::optional<int>& code) {
    return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

std::string trimmed_stderr(const std::string& bytes) {
    const auto t = config::trimmed(config::utf8_lossy(bytes));
    return t ? *t : std::string();
}

}  // namespace

const std::uint8_t kProbeQuery[27] = {0xDB, 0x0A, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x6C,
                                      0x6F, 0x63, 0x61, 0x6C, 0x68, 0x6F, 0x73, 0x74, 0x00, 0x00, 0x01, 0x00, 0x01};

// Sends one query and counts a datagram received in time as life, without looking at its content.
// Connecting the UDP socket limits what it receives to the probed address. The timeout has to be
// set before recv, which could otherwise block the watchdog for good.
bool probe_dns_proxy(const config::SocketAddress& listen, std::chrono::milliseconds timeout) {
    const auto to = dns_proxy::SocketAddress::from_config(listen);
    // A socket of the listen address's own family, so an IPv6 dns_listen can be reached.
    auto s = dns_proxy::Socket::udp(to.family());
    if (!s.valid() || !s.bind(to.unspecified_like()) || !s.set_recv_timeout(timeout) || !s.connect(to) ||
        !s.send(kProbeQuery, sizeof kProbeQuery)) {
        return false;
    }
    std::uint8_t buffer[512];
    return s.recv(buffer, sizeof buffer).has_value();
}

// Plans the filters afresh from the host's current state and stores the resulting record. On
// failure only last_error changes in the record, so the count, names and time of the last good
// installation remain for later checks to compare with.
ReinstallResult reinstall_filters(WatchdogHost& host, const std::string& reason) {
    try {
        const auto record = wfp::apply_filters(host.plan_inputs());
        logging::info(kTarget, "filtros WFP reinstalados", {{"motivo", reason}, {"filtros", record.filter_count}});
        host.set_wfp_state(record);
        return {true, record.filter_count};
    } catch (const ServiceError& e) {
        if (!wfp::platform_unavailable()) {
            logging::error(kTarget, "falha ao reinstalar filtros WFP",
                           {{"motivo", reason}, {"error", logging::display(e.what())}});
        }
        auto record = host.wfp_health();
        record.last_error = e.what();
        host.set_wfp_state(record);
        return {};
    }
}

// Starts from the installation made before the watchdog existed. Zero means that there is no count
// to hold the filters to yet.
InternalWatchdog::InternalWatchdog(WatchdogHost& host) : host_(host) {
    expected_ = host_.wfp_health().filter_count;
}

void InternalWatchdog::reinstall(const std::string& reason) {
    const auto r = reinstall_filters(host_, reason);
    // After a failure the old count stays, so a shortage is found again on the next tick and the
    // repair is retried.
    if (r.applied) expected_ = r.filter_count;
}

void InternalWatchdog::tick() {
    check_ruleset_file();
    check_filter_count();
    check_dns_proxy();
    check_time_driven_decision();
    check_pending_executables();
    // ticks_ is advanced by check_pending_executables, the last check above. At an interval of 15
    // seconds, 40 ticks make this run about every 10 minutes.
    if (ticks_ % 40 == 0) {
        try {
            paths::restrict_acl(host_.config().data_dir);
        } catch (const ServiceError& e) {
            logging::warn(kTarget, "falha ao reaplicar a ACL do diretório de dados",
                          {{"error", logging::display(e.what())}});
        }
    }
}

void InternalWatchdog::check_ruleset_file() {
    // An apply between reading the digest and reading the file would look like
    // tampering, and the repair would put the older document back.
    std::unique_lock changes = host_.hold_ruleset_changes();
    const auto saved = host_.saved_digest();
    // Without a saved document there is nothing to compare the file with.
    if (!saved) return;
    paths::step("watchdog.ruleset_digest_read");
    const auto path = host_.config().data_dir / paths::kRulesetFile;
    std::string status;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    // Tested before ec, because a missing file may set ec as well and would then be taken for
    // unreadable.
    if (st.type() == fs::file_type::not_found) {
        status = "missing";
    } else {
        std::string bytes;
        bool read = false;
        try {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                read = !in.bad();
            }
        } catch (const std::exception&) {
            read = false;
        }
        if (ec || !read) {
            status = "unreadable";
        } else if (rules::store::sha256_hex(bytes) == saved->sha256_hex) {
            return;
        } else {
            status = "modified";
        }
    }
    logging::warn(kTarget, "documento de regras foi alterado ou removido fora do serviço", {{"status", status}});
    // Still under the lock, so a document change that takes the same lock cannot slip in between
    // this read and the write below.
    const auto again = host_.saved_digest();
    if (!again) {
        host_.emit_tamper("ruleset_file_tampered", {{"status", status}, {"restored", false}});
    } else {
        try {
            paths::write_file_atomic(path, again->bytes);
            host_.emit_tamper("ruleset_file_tampered", {{"status", status}, {"path", path.string()}, {"restored", true}});
        } catch (const ServiceError& e) {
            logging::error(kTarget, "falha ao restaurar o documento de regras", {{"error", logging::display(e.what())}});
            host_.emit_tamper("ruleset_restore_failed", {{"status", status}, {"error", e.what()}});
        }
    }
    // Released first, so that rule set changes need not wait for the filters to be installed. The
    // test is needed because the host may hand out a lock that holds no mutex, and unlocking that
    // would throw.
    if (changes.owns_lock()) changes.unlock();
    // A missing or unreadable file is put back without touching the filters.
    if (status == "modified") reinstall("documento adulterado");
}

void InternalWatchdog::check_filter_count() {
    if (!host_.document_applied()) return;
    std::uint32_t installed = 0;
    try {
        auto engine = wfp::open_engine();
        installed = static_cast<std::uint32_t>(wfp::enumerate_provider_filters(*engine).size());
    } catch (const ServiceError& e) {
        logging::error(kTarget, "não foi possível consultar os filtros WFP", {{"error", logging::display(e.what())}});
        auto record = host_.wfp_health();
        // A failed query says nothing about the filters, so it is recorded but neither counted as
        // a removal nor repaired here.
        record.last_error = e.what();
        host_.set_wfp_state(record);
        return;
    }
    if (expected_ == 0) {
        // No count yet: either no installation has succeeded, or the last one
        // had nothing to filter (a rule set of sites alone with the proxy down,
        // or no rule at all), which is a whole filter set and no cause to
        // reinstall. A later installation by an apply gives the count to keep.
        const auto record = host_.wfp_health();
        if (!record.last_applied_at || record.last_error) {
            reinstall("filtros ausentes");
            return;
        }
        // A recorded count of 0 stays 0, and the next test then passes with any number installed.
        expected_ = record.filter_count;
    }
    // Only a shortage counts. With 12 expected, 14 installed pass, while 9 raise an event with
    // those two numbers, add one to the reinstall counter and lead to a new installation.
    if (installed >= expected_) return;
    logging::warn(kTarget, "filtros WFP sumiram; reinstalando", {{"esperados", expected_}, {"instalados", installed}});
    host_.emit_tamper("wfp_filters_removed", {{"expected", expected_}, {"found", installed}});
    host_.count_wfp_reinstall();
    reinstall("filtros ausentes");
}

void InternalWatchdog::check_dns_proxy() {
    // Once the flag is cleared below, later ticks no longer probe.
    if (!host_.dns_proxy_running()) return;
    const auto& cfg = host_.config();
    const config::SocketAddress listen = host_.dns_probe_address();
    if (!probe_dns_proxy(listen, probe_timeout)) {
        logging::error(kTarget,
                       "o proxy DNS não respondeu à sonda; desfazendo a fixação de DNS antes que a máquina fique sem "
                       "resolução de nomes",
                       {{"escuta", logging::display(listen.to_string())}});
        // Cleared before the reinstall, because the plan is built from the live state and has to
        // see the proxy as down. The system DNS is released first too, as the repair that matters
        // most to the machine.
        host_.clear_dns_proxy_running();
        if (cfg.manage_system_dns) dns_proxy::pin_system_dns(std::nullopt, cfg.data_dir);
        reinstall("proxy DNS fora do ar");
        host_.emit_service_health(false, {{"reason", "dns_proxy_unreachable"}, {"listen", listen.to_string()}});
        return;
    }
    // An adapter that came up after start-up is not pointed at the proxy, while
    // the pin filters block every other resolver: it would have no name
    // resolution at all. Pin it now.
    if (cfg.manage_system_dns && host_.wfp_health().dns_pinned) {
        dns_proxy::pin_unpinned_interfaces(cfg.dns_listen.ip_text(), cfg.data_dir);
    }
}

// Compares what should be blocked at this moment with the names in the last filter record. If a
// schedule begins and adds a.exe to an empty list, the sets differ and the filters are
// reinstalled. A failed reinstall leaves the old names in the record, so the next tick tries
// again.
void InternalWatchdog::check_time_driven_decision() {
    if (!host_.document_applied()) return;
    const auto now = host_.blocked_windows_apps_now();
    const auto names = host_.wfp_health().blocked_names;
    const std::set<std::string> before(names.begin(), names.end());
    if (now == before) return;
    logging::info(kTarget, "a decisão de bloqueio mudou pelo tempo (crédito expirado ou agenda); reconciliando",
                  {{"antes", logging::display(list_text(before))}, {"depois", logging::display(list_text(now))}});
    reinstall("decisão mudou pelo tempo");
}

void InternalWatchdog::check_pending_executables() {
    // Comes before the early returns so that each tick is counted, even with nothing pending.
    ++ticks_;
    const auto pending_list = host_.wfp_health().unresolved_apps;
    const std::set<std::string> pending(pending_list.begin(), pending_list.end());
    if (pending.empty()) return;
    if (!wfp::running_process_paths(pending).empty()) {
        reinstall("executável pendente apareceu em execução");
        return;
    }
    // The disk search runs only on every twentieth tick, while the running processes are looked at
    // on each one. The left operand is tested first, so other ticks skip the search.
    if (ticks_ % 20 == 0 && !wfp::resolve_executables(pending, host_.config().app_search_paths).empty()) {
        reinstall("executável pendente encontrado no disco");
    }
}

// Ticks once at once and then after each wait. The wait doubles as the sleep and ends the loop
// when it reports a shutdown, so stop need not sit out the interval.
void watchdog_loop(std::shared_ptr<WatchdogHost> host) {
    const auto interval = host->config().watchdog_secs;
    logging::info(kTarget, "watchdog interno iniciado", {{"intervalo_segundos", interval.count()}});
    InternalWatchdog dog(*host);
    while (!host->shutdown_requested()) {
        dog.tick();
        if (host->wait_shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(interval))) break;
    }
    logging::info(kTarget, "watchdog interno encerrado");
}

// ---- external watchdog -----------------------------------------------------

void report_restart_event(const TamperSender* sender, const std::string& kind) {
    // A null pointer and an empty function both mean that there is nowhere to send events.
    if (!sender || !*sender) return;
    const json event = {{"event_id", new_uuid_v4()},
                        {"kind", kind},
                        {"detail", {{"source", "external_watchdog"}}},
                        {"occurred_at", utc_now_text()}};
    try {
        (*sender)(event);
    } catch (const std::exception& e) {
        logging::warn(kTarget, "não foi possível enviar o evento de reinício", {{"error", logging::display(e.what())}});
    }
}

// One round: connect, open, query, and start the service only if it is fully stopped. Other
// states, such as one still stopping, are left for a later round.
void poll_service_once(ServiceControl& scm, const TamperSender* sender) {
    try {
        scm.connect();
    } catch (const ServiceError& e) {
        logging::error(kTarget, "não foi possível conectar ao SCM", {{"error", logging::display(e.what())}});
        return;
    }
    try {
        scm.open_service(kWatchedService);
    } catch (const ServiceError& e) {
        logging::error(kTarget, "não foi possível abrir o serviço no SCM", {{"error", logging::display(e.what())}});
        // This return skips the close at the end, so the connection is closed here.
        scm.close();
        return;
    }
    const auto state = scm.query_state();
    if (state == ServiceControl::State::stopped) {
        logging::warn(kTarget, "serviço parado; tentando reiniciar");
        try {
            // A failed start is reported under another kind, and the next round tries again.
            scm.start();
            logging::info(kTarget, "serviço reiniciado pelo watchdog");
            report_restart_event(sender, "service_restarted");
        } catch (const ServiceError& e) {
            logging::error(kTarget, "falha ao reiniciar o serviço", {{"error", logging::display(e.what())}});
            report_restart_event(sender, "service_restart_failed");
        }
    }
    scm.close();
}

// Has no exit of its own and runs until its process is ended. Without a sender it still restarts
// the service and only the events are dropped.
void external_watchdog_loop(ServiceControl& scm, const TamperSender* sender) {
    if (!sender || !*sender) {
        logging::warn(kTarget,
                      "watchdog externo sem configuração de nuvem: reinícios serão apenas registrados localmente");
    }
    logging::info(kTarget, "watchdog externo iniciado",
                  {{"servico", kWatchedService}, {"intervalo_segundos", kExternalPollInterval.count()}});
    while (true) {
        poll_service_once(scm, sender);
        std::this_thread::sleep_for(kExternalPollInterval);
    }
}

void install_watchdog_task(const platform::ProcessRunner& runner, const fs::path& executable) {
    // The inner quotes keep a path with spaces in one piece: "C:\Program Files\x.exe" watchdog.
    const std::string command = "\"" + executable.string() + "\" watchdog";
    const auto created = runner.run("schtasks.exe", {"/Create", "/TN", kTaskName, "/TR", command, "/SC", "ONSTART",
                                                     "/RU", "SYSTEM", "/RL", "HIGHEST", "/F"});
    // An empty exit code also differs from 0 and so counts as a failure. /F lets a repeated
    // install replace an existing task.
    if (created.exit_code != 0) {
        throw ServiceError("schtasks /Create falhou (código " + exit_code_text(created.exit_code) +
                           "): " + trimmed_stderr(created.standard_error));
    }
    const auto started = runner.run("schtasks.exe", {"/Run", "/TN", kTaskName});
    // Only a warning, since the task exists and its ONSTART schedule starts it at the next boot.
    if (started.exit_code != 0) {
        logging::warn(kTarget, "tarefa do watchdog criada mas não iniciada agora; entra no próximo boot",
                      {{"codigo", logging::display(exit_code_text(started.exit_code))}});
    }
    logging::info(kTarget, "watchdog externo registrado", {{"tarefa", kTaskName}});
}

// Ends the running task before deleting it. The query in between lets a task that was never
// registered count as done, while a failed delete throws.
void uninstall_watchdog_task(const platform::ProcessRunner& runner) {
    try {
        runner.run("schtasks.exe", {"/End", "/TN", kTaskName});
    } catch (const ServiceError&) {
        // Stopping a watchdog that is not running changes nothing.
    }
    std::optional<platform::ProcessResult> queried;
    try {
        queried = runner.run("schtasks.exe", {"/Query", "/TN", kTaskName});
    } catch (const ServiceError&) {
    }
    if (!queried || queried->exit_code != 0) {
        logging::info(kTarget, "tarefa do watchdog não existia", {{"tarefa", kTaskName}});
        return;
    }
    const auto deleted = runner.run("schtasks.exe", {"/Delete", "/TN", kTaskName, "/F"});
    if (deleted.exit_code != 0) {
        throw ServiceError("schtasks /Delete falhou (código " + exit_code_text(deleted.exit_code) +
                           "): " + trimmed_stderr(deleted.standard_error));
    }
    logging::info(kTarget, "watchdog externo removido", {{"tarefa", kTaskName}});
}

// ---- the running service ---------------------------------------------------


namespace {

// Adapts the shared ServiceState to the interface the checks use. It shares ownership, so the
// state lives as long as a watchdog works on it.
class StateWatchdogHost final : public WatchdogHost {
public:
    explicit StateWatchdogHost(std::shared_ptr<state::ServiceState> state) : state_(std::move(state)) {}

    const config::ServiceConfig& config() const override { return state_->config; }

    config::SocketAddress dns_probe_address() override {
        std::lock_guard lock(state_->dns_bound_mutex);
        // Prefers the address the proxy actually bound and falls back to the configured one.
        return state_->dns_bound.value_or(state_->config.dns_listen);
    }

    std::unique_lock<std::mutex> hold_ruleset_changes() override {
        // Without a rule store the lock returned holds no mutex, which callers have to allow for.
        if (!state_->rules) return {};
        return state_->rules->hold_changes();
    }

    std::optional<SavedDocument> saved_digest() override {
        if (!state_->rules) return std::nullopt;
        auto loaded = state_->rules->saved_digest();
        // Digest and bytes are handed out together or not at all, because a repair needs the bytes
        // behind the digest.
        if (!loaded || !loaded->bytes) return std::nullopt;
        return SavedDocument{loaded->digest, *loaded->bytes};
    }

    bool document_applied() override { return state::enforcement_snapshot(*state_).document != nullptr; }

    std::set<std::string> blocked_windows_apps_now() override {
        const auto snapshot = state::enforcement_snapshot(*state_);
        if (!snapshot.document) return {};
        static const rules::categories::CategorySets no_categories;
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(state_->clock->utc_now());
        return state::blocked_windows_apps(*snapshot.document,
                                           snapshot.categories ? *snapshot.categories : no_categories, now);
    }

    wfp::PlanInputs plan_inputs() override { return wfp::plan_inputs(*state_); }
    wfp::FilterRecord wfp_health() override { return state::wfp_health(*state_); }
    void set_wfp_state(const wfp::FilterRecord& record) override { state::set_wfp_state(*state_, record); }
    bool dns_proxy_running() override { return state_->dns_proxy_running.load(); }
    void clear_dns_proxy_running() override { state_->dns_proxy_running = false; }
    void emit_tamper(const std::string& kind, const nlohmann::json& detail) override {
        state::emit_tamper(*state_, kind, detail);
    }
    void emit_service_health(bool is_up, const nlohmann::json& detail) override {
        state::emit_service_health(*state_, is_up, detail);
    }
    void count_wfp_reinstall() override { ++state_->counters.wfp_reinstalls; }
    bool wait_shutdown(std::chrono::milliseconds timeout) override { return state_->shutdown.wait_timeout(timeout); }
    bool shutdown_requested() override { return state_->shutdown.is_set(); }

private:
    std::shared_ptr<state::ServiceState> state_;
};

}  // namespace

std::shared_ptr<WatchdogHost> state_watchdog_host(std::shared_ptr<state::ServiceState> state) {
    return std::make_shared<StateWatchdogHost>(std::move(state));
}

// Wraps the state in a host and calls the other overload, which keeps that host alive until the
// loop ends.
void watchdog_loop(std::shared_ptr<state::ServiceState> state) { watchdog_loop(state_watchdog_host(std::move(state))); }

std::thread start(std::shared_ptr<state::ServiceState> state) {
    return threads::spawn("murvello-watchdog", [state] { watchdog_loop(state); });
}

}  // namespace murvello_service::watchdog
