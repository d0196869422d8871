/*
 * Turns the first argument into one action, and that action's result into an exit code and text on
 * `out` or `err`. `main` compares the name with each subcommand in turn and hands over to the
 * service, pipe or watchdog code. Where a command reports failure by throwing, the exception ends
 * in `fail`, which prints it and gives 1, while the uninstall guard has its own codes from 0 to 3.
 * The watchdog command is the exception: it sets up configuration and logging, wraps the Service
 * Control Manager in `ScmServiceControl` and stays in its loop.
 */
#include "host/cli.h"

#include "base/config.h"
#include "host/install.h"
#include "ipc/pipe_client.h"
#include "base/logging.h"
#include "base/paths.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/scm.h"
#include "host/service.h"
#include "sync/outside.h"
#include "host/uninstall_guard.h"
#include "version.h"
#include "host/watchdog.h"

#include <exception>
#include <iostream>
#include <ostream>

namespace murvello_service::cli {

namespace {

namespace scm = platform::scm;

// Errors end the command as "Erro: " and the text (which already carries its
// causes after ": "), exit code 1.
int fail(std::ostream& out, std::ostream& err, const std::exception& e) {
    // Pushes out what the command already printed, so that on a shared console the error comes
    // after it.
    out.flush();
    err << "Erro: " << e.what() << "\n";
    return 1;
}

// The Service Control Manager as the external watchdog sees it.
class ScmServiceControl final : public watchdog::ServiceControl {
public:
    // The calls build on each other: `connect` fills `manager_`, `open_service` dereferences it to
    // fill `service_`, and the query and start calls dereference that. After `close` the sequence
    // has to begin again.
    void connect() override { manager_ = scm::open_manager(); }
    void open_service(const std::string& name) override { service_ = manager_->open_service(name); }
    // A query that throws and a state outside the listed ones both come back as no value, so the
    // caller sees "unknown" and no exception.
    std::optional<State> query_state() override {
        try {
            switch (service_->query_status().current_state) {
                case scm::State::stopped: return State::stopped;
                case scm::State::start_pending: return State::start_pending;
                case scm::State::stop_pending: return State::stop_pending;
                case scm::State::running: return State::running;
                case scm::State::continue_pending: return State::continue_pending;
                case scm::State::pause_pending: return State::pause_pending;
                case scm::State::paused: return State::paused;
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
    void start() override { service_->start(); }
    void close() override {
        // The service goes before the manager that opened it.
        service_.reset();
        manager_.reset();
    }

private:
    std::unique_ptr<scm::Manager> manager_;
    std::unique_ptr<scm::Service> service_;
};

int print_status(std::ostream& out, std::ostream& err) {
    try {
        ipc::pipe_client::print_status(out);
        return 0;
    } catch (const std::exception& e) {
        return fail(out, err, e);
    }
}

// The outcome is told by the exit code; the text goes to `out` or `err` depending on the case, so
// a calling script should go by the code. The codes are repeated in `usage_text` and must change
// together with it.
int run_uninstall_guard(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    using Kind = service::UninstallGuardOutcome::Kind;
    const auto outcome = service::uninstall_guard(pin_argument(args), err);
    switch (outcome.kind) {
        case Kind::NoPinConfigured: out << "Remoção permitida: nenhum PIN configurado.\n"; return 0;
        case Kind::PinRequired: out << "Este dispositivo exige o PIN parental para ser desinstalado.\n"; return 1;
        case Kind::PinAccepted: out << "PIN conferido. Remoção permitida.\n"; return 0;
        case Kind::PinRefused: err << "PIN recusado: " << outcome.reason << "\n"; return 2;
        case Kind::Unverifiable:
            err << "Não foi possível verificar se este dispositivo é supervisionado (" << outcome.reason
                << "). A desinstalação não pode prosseguir: inicie o serviço Murvello e tente de novo.\n";
            return 3;
    }
    // Reached only by a kind without a case above; it answers as "not verifiable", so an unknown
    // outcome never permits the removal.
    return 3;
}

// The configuration comes first because both the logging and the tamper sender are built from it.
// `control` and `sender` live on this stack frame and are lent to the loop, which works because
// the loop does not return.
[[noreturn]] void run_watchdog() {
    const auto config = config::load_config(paths::data_dir());
    service::init_logging(config, false);
    ScmServiceControl control;
    const watchdog::TamperSender sender = sync::watchdog_tamper_sender(config);
    watchdog::external_watchdog_loop(control, &sender);
}

}  // namespace

std::string usage_text() {
    std::string text;
    text += std::string("Murvello — serviço Windows ") + murvello::kServiceVersion + "\n";
    text +=
        "\n"
        "USO:\n"
        "    murvello-service <subcomando>\n"
        "\n"
        "SUBCOMANDOS:\n"
        "    run                        Roda como serviço (chamado pelo SCM)\n"
        "    --console                  Roda em primeiro plano, para depuração\n"
        "    install                    Registra no SCM (início automático, depende do BFE) e inicia\n"
        "    uninstall                  Para o serviço, remove do SCM e limpa os filtros WFP\n"
        "    watchdog                   Processo guardião separado\n"
        "    install-watchdog           Registra o guardião como tarefa agendada ONSTART\n"
        "    uninstall-watchdog         Remove a tarefa agendada do guardião\n"
        "    status                     Consulta o serviço pelo named pipe\n"
        "    uninstall-guard [--pin P]  Verifica se a desinstalação é permitida\n"
        "                               (saída: 0 pode, 1 falta PIN, 2 PIN errado, 3 não verificável)\n"
        "\n"
        "Toda a configuração vem de variáveis de ambiente ou de\n"
        "C:\\ProgramData\\Murvello\\config.json. Veja .env.example.\n"
        "\n"
        "install e uninstall exigem prompt de administrador.\n";
    return text;
}

// The value is taken as it stands, even if it looks like an option: `uninstall-guard --pin --pin`
// finds the first at index 1 and returns the second. An empty argument is still a value, unlike a
// missing one.
std::optional<std::string> pin_argument(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--pin") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Only `args[0]` selects the command; the arguments after it are read by `uninstall-guard` alone
// and ignored elsewhere.
int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? std::string("run") : args[0];

    if (command == "run") {
        try {
            service::run_dispatcher();
            return 0;
        } catch (const std::exception& e) {
            // Wrapped so that the user sees which step failed: "Erro: StartServiceCtrlDispatcherW
            // falhou: " and then the cause. That call fails in a process the SCM did not start, so
            // running the program by hand without arguments ends here.
            return fail(out, err, ServiceError(std::string("StartServiceCtrlDispatcherW falhou: ") + e.what()));
        }
    }
    if (command == "--console" || command == "console" || command == "-c") return service::run_console();
    if (command == "install" || command == "uninstall") {
        try {
            if (command == "install") {
                service::install_service(out, err);
            } else {
                service::uninstall_service(out, err);
            }
            return 0;
        } catch (const std::exception& e) {
            return fail(out, err, e);
        }
    }
    // Control does not come back from here, so no return is needed before the next comparison.
    if (command == "watchdog") run_watchdog();
    if (command == "install-watchdog" || command == "uninstall-watchdog") {
        try {
            if (command == "install-watchdog") {
                // The task gets the path of the running executable, so the watchdog belongs to the
                // copy that installed it.
                watchdog::install_watchdog_task(platform::default_process_runner(), platform::own_image_path());
            } else {
                watchdog::uninstall_watchdog_task(platform::default_process_runner());
            }
            return 0;
        } catch (const std::exception& e) {
            return fail(out, err, e);
        }
    }
    if (command == "status") return print_status(out, err);
    if (command == "uninstall-guard") return run_uninstall_guard(args, out, err);
    if (command == "help" || command == "--help" || command == "-h") {
        out << usage_text();
        return 0;
    }
    if (command == "--version" || command == "-V") {
        out << "murvello-service " << murvello::kServiceVersion << "\n";
        return 0;
    }
    // The message is flushed before the usage text goes to the other stream, which keeps their
    // order on a console. The code 64 stays apart from 1 for a failed command and 2 and 3 of the
    // guard.
    err << "Subcomando desconhecido: '" << command << "'\n\n";
    err.flush();
    out << usage_text();
    return kExitUsage;
}

}  // namespace murvello_service::cli
