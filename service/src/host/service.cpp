/*
 * Starts the service, keeps it running until a shutdown signal and takes it down again. run opens
 * the stores, joins them in one shared ServiceState, publishes that state and starts the threads;
 * stop sets the signal and joins them. service_main and run_console wrap that pair, one reporting
 * to the Service Control Manager, the other driven by console events. Both wait on the state's
 * shutdown signal, which a control handler sets from outside.
 */
#include "host/service.h"

#include "state/cloud.h"
#include "dns/pinning.h"
#include "dns/threads.h"
#include "ipc/pipe_server.h"
#include "host/pipe_host.h"
#include "ipc/unlock.h"
#include "base/logging.h"
#include "base/paths.h"
#include "platform/console.h"
#include "platform/process.h"
#include "rules/categories.h"
#include "rules/store.h"
#include "host/status.h"
#include "sync/sync_loop.h"
#include "version.h"
#include "host/watchdog.h"
#include "host/wfp.h"

#include <iostream>
#include <mutex>
#include <string>

namespace murvello_service::service {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::scm::State;

namespace {

constexpr std::string_view kTarget = "murvello_service::service";
constexpr std::string_view kSyncTarget = "murvello_service::sync";

// RUNNING_STATE: set once, never cleared.
std::mutex g_running_mutex;
std::shared_ptr<state::ServiceState> g_running_state;

// The first state wins; a later call leaves the slot as it is. The slot owns a reference too, so
// the state outlives the handles that stop resets.
void set_running_state(const std::shared_ptr<state::ServiceState>& state) {
    std::lock_guard lock(g_running_mutex);
    if (!g_running_state) g_running_state = state;
}

// The state last reported, so that an interrogate request repeats it rather
// than claiming the service runs while it is still starting or stopping.
std::mutex g_report_mutex;
platform::scm::Status g_last_report;
bool g_reported = false;

// Hands a failed spawn to state::fatal instead of passing the exception on, since run may by then
// have DNS threads running.
std::thread start_thread(const char* name, const char* failure, std::function<void()> body) {
    try {
        return threads::spawn(name, std::move(body));
    } catch (const std::exception&) {
        state::fatal(failure);
    }
}

}  // namespace

// Returns a copy of the pointer, which keeps the state alive after the lock is released. Callers
// must test it for null.
std::shared_ptr<state::ServiceState> running_state() {
    std::lock_guard lock(g_running_mutex);
    return g_running_state;
}

void init_logging(const config::ServiceConfig& config, bool console) { logging::init_logging(config, console); }

ServiceHandles run(const config::ServiceConfig& config) {
    const fs::path& dir = config.data_dir;

    // 1-3: the only steps that may fail the start-up.
    paths::ensure_data_dirs(dir);
    auto rules = rules::store::RuleStore::open(dir);
    auto categories = rules::categories::CategoryStore::load(dir);
    // After the load, which puts back a list an interrupted install left beside its file.
    paths::sweep_leftovers(dir);

    // 4, 6: the PIN verifiers and the attempt counter with its lock-out.
    auto pins = std::make_shared<ipc::unlock::PinStore>(dir / paths::kPinFile);
    auto unlock = std::make_shared<ipc::unlock::UnlockManager>(dir / paths::kPinAttemptsFile);

    // 7: the cloud credential.
    state::CloudSettings cloud = cloud::load_settings(config.data_dir, config);

    // 8: the shared state, with the first enforcement snapshot (5).
    auto state = std::make_shared<state::ServiceState>(state::ServiceStateInit{
        config, std::move(rules), std::move(categories), std::move(pins), std::move(unlock), cloud, nullptr});
    // Built before the state is published and before threads start, so that later readers find a
    // first snapshot in place.
    state::refresh_enforcement_snapshot(*state);
    set_running_state(state);

    // The host gets a reference and a raw pointer, neither of which owns the state. The state has
    // to outlive the host, which is why stop releases pipe_host first.
    auto host = std::make_shared<ipc::StateHost>(*state, [raw = state.get()] { return state::get_state_json(*raw); });

    // 9
    if (!cloud.complete()) {
        // With only the device token absent, list ends as ["DEVICE_TOKEN"]; the separator is added
        // from the second name on.
        std::vector<std::string> missing;
        if (!cloud.supabase_url) missing.push_back("\"SUPABASE_URL\"");
        if (!cloud.supabase_anon_key) missing.push_back("\"SUPABASE_ANON_KEY\"");
        if (!cloud.device_token) missing.push_back("\"DEVICE_TOKEN\"");
        std::string list = "[";
        for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
        list += "]";
        logging::warn(kTarget, "sem configuração de nuvem; o serviço opera offline (o bloqueio não depende de rede)",
                      {{"faltando", logging::display(list)}});
    }

    // 10
    if (auto document = state->rules->current()) {
        ipc::pipe_server::import_parental_verifier(*host, ipc::applied_document_of(*document));
    }

    ServiceHandles handles;
    handles.state = state;
    handles.pipe_host = host;

    // 11: the DNS proxy; 12: the system DNS pointed at it.
    try {
        handles.dns_threads = dns_proxy::start(state);
    } catch (const std::exception& e) {
        logging::error(kTarget,
                       "proxy DNS não subiu (porta 53 já em uso?); desfazendo a fixação de DNS para não deixar a "
                       "máquina sem resolução de nomes",
                       {{"error", logging::display(e.what())}});
        state->dns_proxy_running = false;
        // Needed even though this run has pinned nothing: stop does not undo the pinning, so the
        // system may still point at the proxy of an earlier run.
        if (config.manage_system_dns) dns_proxy::pin_system_dns(std::nullopt, dir);
    }
    if (handles.dns_threads) {
        // Done only with a proxy that started; pointing the system at an address where nothing
        // answers would leave it without name resolution.
        const auto interfaces = dns_proxy::pin_system_dns_managed(config, config.dns_listen.ip_text());
        logging::info(kTarget, "DNS do sistema apontado para o proxy local", {{"interfaces", interfaces}});
    }

    // 13: the filters; a failure is left to the watchdog.
    try {
        // Has to come before the watchdog thread starts, because InternalWatchdog takes its
        // expected filter count from the record stored here.
        auto record = wfp::apply_filters(*state);
        const auto count = record.filter_count;
        state::set_wfp_state(*state, std::move(record));
        logging::info(kTarget, "filtros WFP aplicados na inicialização", {{"filtros", count}});
    } catch (const std::exception& e) {
        if (!wfp::platform_unavailable()) {
            logging::error(kTarget,
                           "não foi possível aplicar os filtros WFP na inicialização; o watchdog tentará de novo",
                           {{"error", logging::display(e.what())}});
        }
        // Starts from the current record so that only last_error changes. That error beside a
        // count of zero is what makes check_filter_count install again once a rule set is applied.
        auto record = state::wfp_health(*state);
        record.last_error = e.what();
        state::set_wfp_state(*state, std::move(record));
    }

    // 14-16
    ipc::pipe_server::ServerOptions pipe_options;
    pipe_options.own_image = platform::own_image_path();
    handles.main_threads.push_back(start_thread("murvello-pipe", "falha ao criar a thread do pipe",
                                                [host, pipe_options] { ipc::pipe_server::accept_loop(*host, pipe_options); }));
    handles.main_threads.push_back(start_thread("murvello-unlock-tick", "falha ao criar a thread de tique da fricção",
                                                [host] { ipc::pipe_server::unlock_tick_loop(*host); }));
    handles.main_threads.push_back(
        start_thread("murvello-watchdog", "falha ao criar a thread do watchdog", [state] { watchdog::watchdog_loop(state); }));

    // 17: the report thread starts whether or not the device is paired.
    if (!state::cloud_credential_complete(*state)) {
        logging::warn(kSyncTarget,
                      "sincronização aguardando pareamento: sem credencial de nuvem ainda. O bloqueio continua "
                      "funcionando normalmente offline; heartbeats e eventos de adulteração vão para o spool até o "
                      "dispositivo ser pareado.");
    }
    try {
        // The subscription is taken before step 18 emits its events, so it is already in place for
        // them.
        handles.main_threads.push_back(sync::start_sync_thread(state, sync::subscribe_tamper_reports(state->events)));
    } catch (const std::exception&) {
        // Enforcement does not depend on the reports: go on without them.
    }

    // 18: start-up events.
    for (const auto& r : state->categories->rejected()) {
        state::emit_tamper(*state, "blocklist_checksum_mismatch",
                           json{{"category", r.category}, {"version", r.version}, {"path", r.stored_path}, {"reason", r.reason}});
    }
    state::emit_service_health(*state, true, json{{"reason", "service_started"}});

    logging::info(kTarget, "serviço iniciado", {{"versao", murvello::kServiceVersion}});
    return handles;
}

// Takes the handles by value, so callers move them in. The signal has to come before the joins,
// which wait for loops that watch for it.
void stop(ServiceHandles handles) {
    logging::info(kTarget, "encerrando o serviço");
    handles.state->shutdown.trigger();
    if (handles.dns_threads) handles.dns_threads->join();
    for (auto& t : handles.main_threads) {
        if (t.joinable()) t.join();
    }
    logging::info(kTarget, "serviço encerrado");
    handles.pipe_host.reset();
    handles.state.reset();
}

void report_status(State current, std::uint32_t check_point, std::uint32_t wait_hint_ms, std::uint32_t exit_code) {
    platform::scm::Status s;
    s.service_type = platform::scm::kServiceWin32OwnProcess;
    s.current_state = current;
    // Windows delivers interrogate without a flag. With 0, no stop arrives during start-up, when
    // running_state may still be empty.
    s.controls_accepted =
        current == State::running ? (platform::scm::kAcceptStop | platform::scm::kAcceptShutdown) : 0;
    s.win32_exit_code = exit_code;
    s.service_specific_exit_code = 0;
    s.check_point = check_point;
    s.wait_hint_ms = wait_hint_ms;
    // Held across the call as well, so that two threads reporting at once cannot leave
    // g_last_report different from the status sent last.
    std::lock_guard lock(g_report_mutex);
    g_last_report = s;
    g_reported = true;
    platform::scm::set_service_status(s);
}

void control_handler(std::uint32_t control) {
    switch (control) {
        case platform::scm::kControlStop:
        case platform::scm::kControlShutdown:
            // The handler only reports and sets the signal; joining the threads is left to
            // service_main, so the handler does not wait for them.
            report_status(State::stop_pending, 1, 30000, 0);
            if (auto state = running_state()) state->shutdown.trigger();
            break;
        case platform::scm::kControlInterrogate: {
            std::lock_guard lock(g_report_mutex);
            if (g_reported) platform::scm::set_service_status(g_last_report);
            break;
        }
        default: break;
    }
}

void service_main() {
    if (!platform::scm::register_control_handler(kServiceName, control_handler)) return;
    // No further report follows until run returns, so the 30000 ms hint has to cover the
    // configuration, the logging and the whole start-up.
    report_status(State::start_pending, 1, 30000, 0);

    const auto config = config::load_config(paths::data_dir());
    init_logging(config, false);

    ServiceHandles handles;
    try {
        handles = run(config);
    } catch (const std::exception& e) {
        logging::error(kTarget, "falha ao iniciar o serviço", {{"error", logging::display(e.what())}});
        report_status(State::stopped, 0, 0, 1);
        return;
    }
    report_status(State::running, 0, 0, 0);
    auto state = handles.state;
    while (!state->shutdown.wait_timeout(std::chrono::milliseconds(500))) {
    }
    state.reset();
    report_status(State::stop_pending, 1, 30000, 0);
    stop(std::move(handles));
    // Must come last: once stopped is reported the process may be ended, so the threads have to be
    // joined by then.
    report_status(State::stopped, 0, 0, 0);
}

void run_dispatcher() { platform::scm::start_dispatcher(kServiceName, service_main); }

// Takes the place of service_main without a control manager: the calling thread starts the
// service, waits for the signal and stops it. It uses the console data folder and sends no status
// report.
int run_console() {
    // Before any thread exists, so that every thread inherits it.
    platform::console::hold_control_events();

    const auto config = config::load_config(paths::console_data_dir());
    init_logging(config, true);
    logging::info(kTarget, "modo console (--console): Ctrl+C encerra");

    ServiceHandles handles;
    try {
        handles = run(config);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "Erro: " << e.what() << "\n";
        return 1;
    }
    set_running_state(handles.state);
    // CONSOLE_STOP
    platform::console::install_control_handler([state = handles.state] {
        // The handler owns a reference to the state, so a second Ctrl+C during stop still finds a
        // live signal to set.
        logging::info(kTarget, "Ctrl+C recebido");
        state->shutdown.trigger();
    });
    while (!handles.state->shutdown.wait_timeout(std::chrono::milliseconds(500))) {
    }
    stop(std::move(handles));
    platform::console::remove_control_handler();
    return 0;
}

}  // namespace murvello_service::service
