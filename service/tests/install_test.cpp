// install and uninstall when the service manager refuses, or when there is
// nothing to remove.

#include "host/install.h"
#include "scm_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace murvello_test;
using nlohmann::json;

// Each test runs the program with an environment that points at two fresh directories: root holds
// the simulated service manager's state and the planted faults, program_data holds the
// configuration. Faults and files have to be in place before run_program, and the tests judge the
// outcome by exit code, exact output and the files left behind.
class InstallTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return program_data.path() / "Murvello"; }
    std::filesystem::path config() const { return data() / "config.json"; }
    EnvChanges env() const { return isolated_env(root.path(), program_data.path()); }

    TempDir root;
    TempDir program_data;
};

TEST_F(InstallTest, WritesTheDefaultConfigurationWhenMissingEvenIfTheManagerCannotBeOpened) {
    // Windows error 5 is access denied. The program prints it as an HRESULT, 0x80070000 combined
    // with the code, hence 0x80070005.
    plant_fault(root.path(), "OpenSCManagerW", 5);
    const auto r = run_program({"install"}, env());
    EXPECT_EQ(r.exit_code, 1);
    // This line appears although the manager was refused, so the configuration is handled before
    // the manager is opened.
    EXPECT_EQ(r.out, "Configuração em " + config().string() + "\n");
    EXPECT_EQ(r.err, "Erro: não foi possível abrir o SCM (rode como administrador): Access is denied. (0x80070005)\n");
    // Compared byte for byte, with no newline after the closing brace. The keys are not in
    // alphabetical order, which a plain nlohmann::json dump would give, so the writer has to keep
    // its own order.
    EXPECT_EQ(read_file(config()),
              "{\n"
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
              "}");
    EXPECT_TRUE(std::filesystem::is_directory(data() / "blocklists"));
    EXPECT_TRUE(std::filesystem::is_directory(data() / "logs"));
}

TEST_F(InstallTest, KeepsAnExistingConfigurationAndPrintsWarningsForRefusedSettings) {
    // A file with a single key shows that install neither replaces an existing configuration nor
    // fills in the missing settings.
    write_file(config(), "{\"log_level\": \"debug\"}");
    // The start is refused too, so nothing runs with this configuration.
    plant_fault(root.path(), "ChangeServiceConfig2W.description", 5);
    // The three settings share one API function, so the part after the dot selects which of its
    // uses is refused.
    plant_fault(root.path(), "ChangeServiceConfig2W.failure_actions", 5);
    plant_fault(root.path(), "ChangeServiceConfig2W.failure_actions_flag", 5);
    // Unlike the three settings above, which only give warnings, a refused start ends the command
    // with exit code 1. 1053 is 0x41D, printed as 0x8007041D.
    plant_fault(root.path(), "StartServiceW", 1053);
    // With the script in place, a missing schtasks.log at the end means the scheduler was not
    // called, not that it could not be found.
    install_schtasks_script(root.path());

    const auto r = run_program({"install"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(config()), "{\"log_level\": \"debug\"}");
    EXPECT_EQ(r.out, "Configuração em " + config().string() + "\n");
    EXPECT_EQ(r.err,
              "Aviso: não foi possível definir a descrição: Access is denied. (0x80070005)\n"
              "Aviso: não foi possível definir as ações de falha: Access is denied. (0x80070005)\n"
              "Aviso: não foi possível definir a flag de ações de falha: Access is denied. (0x80070005)\n"
              "Erro: o serviço foi registrado mas não iniciou: The service did not respond to the start or control "
              "request in a timely fashion. (0x8007041D). Sem ele não há bloqueio nenhum nesta máquina.\n");
    // Registered (and set to start with the system), but no watchdog task.
    const json reg = json::parse(read_file(scm_dir(root.path()) / "services" / "Murvello.json"));
    // 2 is SERVICE_AUTO_START. The registration is not undone when the start fails.
    EXPECT_EQ(reg["start_type"], 2);
    EXPECT_FALSE(std::filesystem::exists(root / "schtasks.log"));
}

TEST_F(InstallTest, ManagerRefusalsEndTheCommand) {
    // One refused call per case. The exists flag decides the path: without a registration install
    // creates the service, with one it opens it and then changes its configuration, so the last
    // two calls are reached only when it is true.
    struct Case {
        std::string call;
        bool exists;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"CreateServiceW", false, "CreateServiceW falhou: Access is denied. (0x80070005)"},
        {"OpenServiceW", true, "o serviço já existe mas não pôde ser aberto: Access is denied. (0x80070005)"},
        {"ChangeServiceConfigW", true,
         "o serviço já existia e não foi possível reconfigurá-lo: Access is denied. (0x80070005)"},
    };
    for (const auto& c : cases) {
        // Fresh directories for each case, because a fault or registration left by an earlier one
        // would change which call fails. The fixture's own directories are not used here.
        TempDir r, pd;
        write_file(pd.path() / "Murvello" / "config.json", loopback_config());
        // A file with just the service name is enough for the simulated manager to treat the
        // service as registered.
        if (c.exists) write_file(scm_dir(r.path()) / "services" / "Murvello.json", "{\"service_name\": \"Murvello\"}");
        plant_fault(r.path(), c.call, 5);
        const auto result = run_program({"install"}, isolated_env(r.path(), pd.path()));
        // The call name is added to a failure message to tell which case of the loop it came from.
        EXPECT_EQ(result.exit_code, 1) << c.call;
        EXPECT_EQ(result.err, "Erro: " + c.error + "\n") << c.call;
    }
}

TEST_F(InstallTest, UninstallWithoutAServiceWarnsAndSucceeds) {
    write_file(config(), loopback_config());
    const auto r = run_program({"uninstall"}, env());
    EXPECT_EQ(r.exit_code, 0);
    // Both lines are printed even though no interface needed restoring and no service was
    // registered; the absence shows only as a warning on stderr.
    EXPECT_EQ(r.out, "DNS restaurado em 0 interface(s).\nServiço 'Murvello' removido.\n");
    // No schtasks stand-in here: the task removal warns as well.
    EXPECT_NE(r.err.find("Aviso: serviço não encontrado no SCM: The specified service does not exist as an installed "
                         "service. (0x80070424)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(InstallTest, UninstallEndsWhenTheManagerCannotBeOpened) {
    plant_fault(root.path(), "OpenSCManagerW", 5);
    install_schtasks_script(root.path());
    const auto r = run_program({"uninstall"}, env());
    EXPECT_EQ(r.exit_code, 1);
    // Uninstall stops before its first output line, so the DNS restoration message is absent.
    // Install, by contrast, has already printed its configuration line when it meets the same
    // refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Erro: não foi possível abrir o SCM (rode como administrador): Access is denied. (0x80070005)\n");
}

}  // namespace
