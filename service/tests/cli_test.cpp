// The command line as a user sees it: texts, streams and exit codes of the
// built program.

#include "host/cli.h"
#include "service_process.h"

#include <gtest/gtest.h>

namespace {

using namespace murvello_test;

// The tests compare this text whole with stdout, both for the help options and after an unknown
// subcommand, so a change to the program's wording, spacing or version must be repeated here.
const std::string kUsage =
    "Murvello — serviço Windows 0.2.1\n"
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

// GoogleTest builds a new fixture object for each test, so no test sees files that another one's
// program runs left in these folders.
class CliTest : public ::testing::Test {
protected:
    TempDir root;
    TempDir program_data;
    EnvChanges env() const { return isolated_env(root.path(), program_data.path()); }
};

TEST_F(CliTest, VersionPrintsNameAndVersionOnly) {
    for (const char* arg : {"--version", "-V"}) {
        // The child process gets its environment from env(), so both spellings run against the
        // same pair of folders.
        const auto r = run_program({arg}, env());
        EXPECT_EQ(r.exit_code, 0) << arg;
        EXPECT_EQ(r.out, "murvello-service 0.2.1\n") << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
    // It never contacts the service: no pipe folder appears.
    EXPECT_FALSE(std::filesystem::exists(root / "pipe"));
}

TEST_F(CliTest, HelpPrintsTheUsageText) {
    for (const char* arg : {"help", "--help", "-h"}) {
        const auto r = run_program({arg}, env());
        EXPECT_EQ(r.exit_code, 0) << arg;
        EXPECT_EQ(r.out, kUsage) << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
}

TEST_F(CliTest, UnknownSubcommandsExitWith64) {
    // Case, appended values, an empty argument and "--pin" before the subcommand.
    for (const std::string arg : {"Foo", "RUN", "Install", "--console=1", "status2", "", "--pin", "--VERSION"}) {
        // A valid subcommand follows the bad word on purpose: the first argument alone decides,
        // and a later "uninstall-guard" does not rescue the call. The error goes to stderr and the
        // usage to stdout. For the empty argument the message shows an empty pair of quotes.
        const auto r = run_program({arg, "uninstall-guard"}, env());
        EXPECT_EQ(r.exit_code, 64) << arg;
        EXPECT_EQ(r.err, "Subcomando desconhecido: '" + arg + "'\n\n") << arg;
        EXPECT_EQ(r.out, kUsage) << arg;
    }
}

TEST_F(CliTest, RunOutsideTheServiceManagerFailsWithTheDispatcherError) {
    const std::string expected =
        "Erro: StartServiceCtrlDispatcherW falhou: The service process could not connect to the service "
        "controller. (0x80070427)\n";
    // No argument at all must behave exactly like "run", so both forms share one expected error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"run"}}) {
        const auto r = run_program(args, env());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}

TEST_F(CliTest, StatusWithoutAServiceFailsWithThePipeError) {
    const auto r = run_program({"status"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The system's own reason stands between prefix and suffix and may vary, so only the two ends
    // are compared.
    const std::string prefix = "Erro: não foi possível falar com o serviço pelo pipe \\\\.\\pipe\\murvello: ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    const std::string suffix = ". O serviço Murvello está rodando?\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw instead of reporting a plain mismatch.
    ASSERT_GE(r.err.size(), suffix.size());
    EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
}

// Calls the parser directly, without starting the program. The value is whatever follows the first
// "--pin", even when it looks like an option itself: "--pin --pin" yields "--pin". A missing value
// gives nullopt, while an empty one is kept as an empty string, so callers can tell the two apart.
TEST(PinArgument, TakesTheArgumentAfterTheFirstPin) {
    using murvello_service::cli::pin_argument;
    using V = std::vector<std::string>;
    EXPECT_EQ(pin_argument(V{"uninstall-guard"}), std::nullopt);
    EXPECT_EQ(pin_argument(V{"uninstall-guard", "--pin"}), std::nullopt);
    EXPECT_EQ(pin_argument(V{"uninstall-guard", "--pin", "1234"}), "1234");
    EXPECT_EQ(pin_argument(V{"uninstall-guard", "x", "--pin", "a", "--pin", "b"}), "a");
    EXPECT_EQ(pin_argument(V{"uninstall-guard", "--pin", "--pin"}), "--pin");
    EXPECT_EQ(pin_argument(V{"uninstall-guard", "--pin", ""}), "");
}

}  // namespace
