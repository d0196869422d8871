/*
 * Registers the program with the Windows service control manager and takes it out again.
 * Installing prepares the data folder and config.json, creates or reconfigures the service, starts
 * it and then registers the watchdog task. Uninstalling removes the task, the service and the
 * filtering objects, then restores the system DNS. Failing to open the manager, to create or
 * reconfigure the service or to start it ends the run as ServiceError, while side steps such as
 * the description or the watchdog only print a warning.
 */
#include "host/install.h"

#include "base/config.h"
#include "dns/pinning.h"
#include "base/logging.h"
#include "base/paths.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/scm.h"
#include "platform/wfp.h"
#include "host/service.h"
#include "host/watchdog.h"
#include "host/wfp.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace murvello_service::service {

namespace fs = std::filesystem;
namespace scm = platform::scm;

namespace {

constexpr const char* kDisplayName = "Murvello";
constexpr const char* kDescription =
    "Impõe os bloqueios de aplicativos e domínios configurados no Murvello. Parar este serviço desativa o bloqueio.";

// Used both for creating and for reconfiguring, so a repeated install also writes a changed
// executable path.
scm::Registration registration(const fs::path& executable) {
    scm::Registration r;
    r.display_name = kDisplayName;
    r.service_type = scm::kServiceWin32OwnProcess;
    r.start_type = scm::StartType::automatic;
    r.error_control = scm::ErrorControl::normal;
    // The quotes keep a path with spaces in one piece; "run" stays outside them as the argument
    // given at each service start.
    r.image_path = "\"" + executable.string() + "\" run";
    // BFE is the Base Filtering Engine, which WFP calls depend on, so Windows starts it before
    // this service.
    r.dependencies = {"BFE"};
    return r;
}

scm::FailureActions failure_actions() {
    scm::FailureActions a;
    // The failure count resets after 86400 s (one day) without a failure. The delays below are in
    // milliseconds: 1 s, 5 s, then 10 s, which Windows repeats for later failures.
    a.reset_period_s = 86400;
    a.actions = {{scm::ActionType::restart, 1000}, {scm::ActionType::restart, 5000}, {scm::ActionType::restart, 10000}};
    return a;
}

std::unique_ptr<scm::Manager> open_manager_or_fail() {
    try {
        return scm::open_manager();
    } catch (const scm::ScmError& e) {
        throw ServiceError(std::string("não foi possível abrir o SCM (rode como administrador): ") + e.what());
    }
}

// Removes the provider's filters, its sublayer and the provider in one transaction.
void remove_wfp_objects() {
    namespace pw = platform::wfp;
    wfp::EngineHandle engine = wfp::open_engine();
    auto fail = [&](const char* call, std::uint32_t code) {
        throw wfp::WfpError(call, code, pw::error_message(code));
    };
    // Begun outside the try block: if this fails there is no transaction to abort.
    if (auto code = engine->transaction_begin(); code != pw::kOk) fail("FwpmTransactionBegin0", code);
    try {
        // Order matters: WFP refuses to delete a sublayer or provider that other objects still
        // refer to, so filters go first and the provider last.
        wfp::delete_provider_filters(*engine);
        // "Not found" counts as done, here and for the provider, so removal also succeeds where
        // the objects were never created.
        if (auto code = engine->sublayer_delete_by_key(wfp::kSublayerKey); code != pw::kOk && code != pw::kFwpNotFound)
            fail("FwpmSubLayerDeleteByKey0", code);
        if (auto code = engine->provider_delete_by_key(wfp::kProviderKey); code != pw::kOk && code != pw::kFwpNotFound)
            fail("FwpmProviderDeleteByKey0", code);
    } catch (...) {
        // Rolls back the deletions made so far, leaving the objects as they were, and passes on
        // the original error.
        engine->transaction_abort();
        throw;
    }
    if (auto code = engine->transaction_commit(); code != pw::kOk) fail("FwpmTransactionCommit0", code);
    logging::info("murvello_service::wfp", "provider e sublayer do WFP removidos");
}

}  // namespace

// Written to disk verbatim, so an edit must keep it valid JSON, with no comma after the last
// entry.
const char* default_config_json() {
    return "{\n"
           "  \"supabase_url\": \"\",\n"
           "  \"supabase_anon_key\": \"\",\n"
           "  \"device_token\": \"\",\n"
           "  \"heartbeat_secs\": 300,\n"
           "  \"dns_listen\": \"127.0.0.1:53\",\n"
           "  \"dns_upstream_primary\": \"1.1.1.3:53\",\n"
           "  \"dns_upstream_secondary\": \"1.0.0.3:53\",\n"
           "  \"dns_block_response\": \"nxdomain\",\n"
           "  \"manage_system_dns\": true,\n"
           "  \"block_quic\": true,\n"
           "  \"app_search_paths\": [],\n"
           "  \"allowed_client_paths\": [],\n"
           "  \"watchdog_secs\": 15,\n"
           "  \"log_level\": \"info\"\n"
           "}";
}

void install_service(std::ostream& out, std::ostream& err) {
    const fs::path executable = platform::own_image_path();
    const fs::path dir = paths::data_dir();
    paths::ensure_data_dirs(dir);

    const fs::path config_file = dir / paths::kConfigFile;
    std::error_code ec;
    (void)fs::status(config_file, ec);
    // A config.json that is found is left alone, so reinstalling keeps the settings edited in it.
    bool config_ready = !ec && fs::exists(config_file, ec);
    if (!config_ready) {
        std::ofstream file(config_file, std::ios::binary | std::ios::trunc);
        file << default_config_json();
        // Closing flushes the buffer, so a write error such as a full disk shows in the stream
        // state tested next.
        file.close();
        if (file) {
            config_ready = true;
        } else {
            err << "Aviso: não foi possível criar config.json: " << std::error_code(errno, std::system_category()).message()
                << "\n";
        }
    }
    if (config_ready) out << "Configuração em " << config_file.string() << "\n";

    const auto reg = registration(executable);
    auto manager = open_manager_or_fail();
    std::unique_ptr<scm::Service> service;
    try {
        service = manager->create_service(kServiceName, reg);
    } catch (const scm::ScmError& e) {
        // Only "already exists" continues, by opening the service and giving it the new
        // registration; other codes end the install.
        if (e.code() != scm::kErrorServiceExists) throw ServiceError(std::string("CreateServiceW falhou: ") + e.what());
        try {
            service = manager->open_service(kServiceName);
        } catch (const scm::ScmError& open_error) {
            throw ServiceError(std::string("o serviço já existe mas não pôde ser aberto: ") + open_error.what());
        }
        try {
            service->change_config(reg);
        } catch (const scm::ScmError& change_error) {
            throw ServiceError(std::string("o serviço já existia e não foi possível reconfigurá-lo: ") +
                               change_error.what());
        }
        out << "Serviço '" << kServiceName << "' já existia; configuração atualizada.\n";
    }

    try {
        service->set_description(kDescription);
    } catch (const scm::ScmError& e) {
        err << "Aviso: não foi possível definir a descrição: " << e.what() << "\n";
    }
    try {
        service->set_failure_actions(failure_actions());
    } catch (const scm::ScmError& e) {
        err << "Aviso: não foi possível definir as ações de falha: " << e.what() << "\n";
    }
    try {
        // With this flag the restart actions also apply when the service stops by reporting an
        // error code, not only when its process dies.
        service->set_failure_actions_flag(true);
    } catch (const scm::ScmError& e) {
        err << "Aviso: não foi possível definir a flag de ações de falha: " << e.what() << "\n";
    }

    try {
        service->start();
    } catch (const scm::ScmError& e) {
        // A service that is already running is accepted; its process keeps the settings it started
        // with until the next start.
        if (e.code() != scm::kErrorServiceAlreadyRunning) {
            throw ServiceError(std::string("o serviço foi registrado mas não iniciou: ") + e.what() +
                               ". Sem ele não há bloqueio nenhum nesta máquina.");
        }
        out << "Serviço '" << kServiceName << "' já estava em execução.\n";
    }
    service.reset();
    manager.reset();

    try {
        // Comes after the start, and a failure only warns because the service is already running
        // by then.
        watchdog::install_watchdog_task(platform::default_process_runner(), executable);
        out << "Tarefa '" << watchdog::kTaskName << "' registrada (watchdog externo).\n";
    } catch (const std::exception& e) {
        err << "Aviso: não foi possível registrar o watchdog externo: " << e.what() << "\n";
    }
    out << "Serviço '" << kServiceName << "' instalado e iniciado.\n";
}

void uninstall_service(std::ostream& out, std::ostream& err) {
    try {
        // The task goes first, so it is no longer there to act on the service while that is
        // stopped and deleted.
        watchdog::uninstall_watchdog_task(platform::default_process_runner());
    } catch (const std::exception& e) {
        err << "Aviso: não foi possível remover a tarefa do watchdog: " << e.what() << "\n";
    }

    auto manager = open_manager_or_fail();
    std::unique_ptr<scm::Service> service;
    try {
        service = manager->open_service(kServiceName);
    } catch (const scm::ScmError& e) {
        // `service` stays null here, which skips stop and delete but still lets the filter and DNS
        // cleanup run.
        err << "Aviso: serviço não encontrado no SCM: " << e.what() << "\n";
    }
    if (service) {
        try {
            service->control(scm::kControlStop);
        } catch (const scm::ScmError&) {
            // It may not be running.
        }
        // Waits for the stop up to 30 times 500 ms, about 15 s. A failed query ends the wait too,
        // and deletion is tried in either case.
        for (int poll = 0; poll < 30; ++poll) {
            std::optional<scm::Status> status;
            try {
                status = service->query_status();
            } catch (const scm::ScmError&) {
            }
            if (!status || status->current_state == scm::State::stopped) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        try {
            // Windows only marks the service for deletion; the entry disappears once it has
            // stopped and the open handles are closed, hence the resets below.
            service->delete_service();
        } catch (const scm::ScmError& e) {
            err << "Aviso: DeleteService falhou: " << e.what() << "\n";
        }
        service.reset();
    }
    manager.reset();

    try {
        remove_wfp_objects();
    } catch (const std::exception& e) {
        err << "Aviso: não foi possível remover os filtros WFP: " << e.what() << "\n";
    }

    const auto config = config::load_config(paths::data_dir());
    // An empty address asks for the earlier DNS settings instead of pinning. With
    // manage_system_dns off nothing is touched and the count printed is 0.
    const std::uint32_t restored = config.manage_system_dns ? dns_proxy::pin_system_dns(std::nullopt, config.data_dir) : 0;
    out << "DNS restaurado em " << restored << " interface(s).\n";
    out << "Serviço '" << kServiceName << "' removido.\n";
}

}  // namespace murvello_service::service
