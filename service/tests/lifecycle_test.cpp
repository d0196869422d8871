// The service's life under the service manager stand-in: install starts it
// through the manager, it reports its states, answers interrogate and stop
// controls, and uninstall stops and removes it.

#include "test_paths.h"
#include "platform/scm.h"
#include "scm_test_support.h"
#include "host/service.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace murvello_test;
using nlohmann::json;
namespace scm = murvello_service::platform::scm;

// The numbers match the Windows SERVICE_STATUS state codes, and they are what the first column of
// each expected report row below holds.
constexpr int kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4;

// Each test gets a fresh pair of directories, one for the platform root and one for program data,
// so registrations, state reports and logs of one test can't leak into another. SetUp puts the
// configuration and the schtasks script in place before the program first runs, because install
// already registers the watchdog task and starts the service.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(data() / "config.json", loopback_config());
        install_schtasks_script(root.path());
    }
    void TearDown() override {
        // Never leave a service process behind, whatever failed.
        const std::string pid = read_file(scm_dir(root.path()) / "status" / "Murvello.pid");
        // The empty check matters: atoi of an empty text gives 0, and kill(0, SIGKILL) would hit
        // the test's own process group. SIGKILL can't be handled, so even a hung service goes
        // away.
        if (!pid.empty()) ::kill(std::atoi(pid.c_str()), SIGKILL);
    }
    std::filesystem::path data() const { return program_data.path() / "Murvello"; }
    EnvChanges env() const { return isolated_env(root.path(), program_data.path()); }

    TempDir root;
    TempDir program_data;
};

TEST_F(LifecycleTest, InstallStartsTheServiceAndUninstallStopsAndRemovesIt) {
    const auto installed = run_program({"install"}, env());
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    // The whole output is compared, so the order of the three messages counts too: configuration,
    // watchdog task, service.
    EXPECT_EQ(installed.out, "Configuração em " + (data() / "config.json").string() +
                                 "\nTarefa 'MurvelloWatchdog' registrada (watchdog externo)."
                                 "\nServiço 'Murvello' instalado e iniciado.\n");
    EXPECT_EQ(installed.err, "");

    const json reg = json::parse(read_file(scm_dir(root.path()) / "services" / "Murvello.json"));
    EXPECT_EQ(reg["display_name"], "Murvello");
    // These are Windows service constants: 0x10 is a service in its own process, start type 2 is
    // automatic start and error control 1 is the normal level.
    EXPECT_EQ(reg["service_type"], 0x10);
    EXPECT_EQ(reg["start_type"], 2);
    EXPECT_EQ(reg["error_control"], 1);
    // The quotes enclose just the program path, so a path with spaces stays one argument, and the
    // run argument follows outside them.
    EXPECT_EQ(reg["image_path"], std::string("\"") + murvello_test::serviceBinary + "\" run");
    EXPECT_EQ(reg["dependencies"], json::array({"BFE"}));
    EXPECT_EQ(reg["account"], "LocalSystem");
    EXPECT_EQ(reg["description"],
              "Impõe os bloqueios de aplicativos e domínios configurados no Murvello. Parar este serviço desativa o "
              "bloqueio.");
    // Three restarts, after 1, 5 and 10 seconds; the failure count resets after 86400 seconds,
    // which is one day.
    EXPECT_EQ(reg["failure_actions"], (json{{"reset_period_s", 86400},
                                            {"reboot_message", nullptr},
                                            {"command", nullptr},
                                            {"actions", json::array({json{{"type", 1}, {"delay_ms", 1000}},
                                                                     json{{"type", 1}, {"delay_ms", 5000}},
                                                                     json{{"type", 1}, {"delay_ms", 10000}}})}}));
    // Without this flag Windows applies the failure actions to a crash but not to a service that
    // reports stopped with a non-zero exit code, which is how a failed start ends in the next
    // test.
    EXPECT_EQ(reg["failure_actions_on_non_crash_failures"], true);

    // A successful install doesn't prove that the service got to running, so the state is awaited.
    // The assertion ends the test on a timeout, before back() is called on what may be an empty
    // list.
    ASSERT_TRUE(wait_for_state(root.path(), kRunning)) << read_file(scm_dir(root.path()) / "status" / "Murvello.out");
    const int pid = status_reports(root.path()).back()["pid"];
    EXPECT_TRUE(process_running(pid));

    // The running service answers on its pipe.
    const auto status = run_program({"status"}, env());
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(json::parse(status.out)["dns_proxy"]["running"], true);

    // A second install reconfigures, finds it running and still succeeds.
    const auto again = run_program({"install"}, env());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Configuração em " + (data() / "config.json").string() +
                             "\nServiço 'Murvello' já existia; configuração atualizada."
                             "\nServiço 'Murvello' já estava em execução."
                             "\nTarefa 'MurvelloWatchdog' registrada (watchdog externo)."
                             "\nServiço 'Murvello' instalado e iniciado.\n");

    // An interrogate control repeats the running report.
    ::setenv("MURVELLO_PLATFORM_ROOT", root.path().c_str(), 1);
    // The manager is opened in the test process itself, which doesn't get env() as the child
    // programs do, so the platform root has to be set in its own environment first.
    const auto answer = scm::open_manager()->open_service("Murvello")->control(scm::kControlInterrogate);
    EXPECT_EQ(answer.current_state, scm::State::running);

    const auto removed = run_program({"uninstall"}, env());
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "DNS restaurado em 0 interface(s).\nServiço 'Murvello' removido.\n");
    EXPECT_EQ(removed.err, "");
    EXPECT_FALSE(std::filesystem::exists(scm_dir(root.path()) / "services" / "Murvello.json"));

    // The first four columns follow the arguments of report_status: state, checkpoint, wait hint
    // in milliseconds and exit code. The last is 5 in the running rows and 0 in the others. The
    // second running row is the answer to the interrogate control; the second install adds no row.
    const std::vector<std::array<int, 5>> expected = {
        {kStartPending, 1, 30000, 0, 0}, {kRunning, 0, 0, 0, 5},  {kRunning, 0, 0, 0, 5},
        {kStopPending, 1, 30000, 0, 0},  {kStopPending, 1, 30000, 0, 0}, {kStopped, 0, 0, 0, 0}};
    EXPECT_EQ(report_fields(status_reports(root.path())), expected);
    // The stopped report comes from the process while it is still alive, so its exit is polled
    // for: 3000 rounds of 20 ms, at most about a minute.
    for (int i = 0; i < 3000 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(process_running(pid));

    const std::string log = read_file(data() / "logs" / "service.log");
    EXPECT_NE(log.find(" INFO serviço iniciado versao=\"0.2.1\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" INFO serviço encerrado\n"), std::string::npos) << log;
    // Uninstall prints nothing about the watchdog task, so its deletion is checked in the log of
    // schtasks calls.
    EXPECT_NE(read_file(root / "schtasks.log").find("/Delete /TN MurvelloWatchdog /F"), std::string::npos);
}

TEST_F(LifecycleTest, AFailedStartReportsStoppedWithExitCodeOne) {
    // An index that exists but cannot be read fails the start-up.
    std::filesystem::create_directories(data() / "blocklists" / "index.json");
    const auto installed = run_program({"install"}, env());
    // Install succeeds even so; the failed start-up is visible in the state reports and the
    // service log instead.
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    ASSERT_TRUE(wait_for_state(root.path(), kStopped));
    // The service goes from start-pending straight to stopped without ever reporting running, and
    // the 1 in the fourth column is the exit code.
    const std::vector<std::array<int, 5>> expected = {{kStartPending, 1, 30000, 0, 0}, {kStopped, 0, 0, 1, 0}};
    EXPECT_EQ(report_fields(status_reports(root.path())), expected);
    const std::string log = read_file(data() / "logs" / "service.log");
    EXPECT_NE(log.find("ERROR falha ao iniciar o serviço error="), std::string::npos) << log;
}

// In-process: the handler answers interrogate with whatever was reported last.
TEST(ControlHandler, InterrogateRepeatsTheStateLastReported) {
    TempDir root;
    ::setenv("MURVELLO_PLATFORM_ROOT", root.path().c_str(), 1);
    // Registration comes before the first report, as in the Windows service API, where it yields
    // the handle that status reports need.
    ASSERT_TRUE(scm::register_control_handler("Murvello", murvello_service::service::control_handler));

    using murvello_service::platform::scm::State;
    murvello_service::service::report_status(State::start_pending, 1, 30000, 0);
    murvello_service::service::control_handler(scm::kControlInterrogate);
    murvello_service::service::report_status(State::running, 0, 0, 0);
    murvello_service::service::control_handler(scm::kControlInterrogate);
    murvello_service::service::report_status(State::stop_pending, 1, 30000, 0);
    murvello_service::service::control_handler(scm::kControlInterrogate);
    // Stop requests report stop-pending again and do no harm without a running state.
    murvello_service::service::control_handler(scm::kControlStop);
    murvello_service::service::control_handler(scm::kControlStop);

    // Three pairs of a report and its interrogate answer, then one stop-pending row for each of
    // the two stop controls. The 5 isn't passed to report_status: it comes with the running state.
    const std::vector<std::array<int, 5>> expected = {
        {kStartPending, 1, 30000, 0, 0}, {kStartPending, 1, 30000, 0, 0}, {kRunning, 0, 0, 0, 5},
        {kRunning, 0, 0, 0, 5},          {kStopPending, 1, 30000, 0, 0},  {kStopPending, 1, 30000, 0, 0},
        {kStopPending, 1, 30000, 0, 0},  {kStopPending, 1, 30000, 0, 0}};
    EXPECT_EQ(report_fields(status_reports(root.path())), expected);
}

}  // namespace
