/*
 * Checks the external watchdog in two parts: the scheduled task that runs it, and the poll that
 * restarts a stopped service. The task tests run a shell script named schtasks through the real
 * process runner, then read the arguments it logged and the task files it keeps. The poll tests
 * pass in a fake service control and a sender callback, and check the order of calls, the events
 * sent and the captured log.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/error.h"
#include "log_capture.h"
#include "platform/process_runner.h"
#include "test_support.h"
#include "host/watchdog.h"

using namespace murvello_service;
using namespace murvello_service::watchdog;
using murvello_test::TempDir;

namespace {

// A schtasks stand-in: logs each argument list (one line, arguments joined
// with "|") and keeps registered tasks as files, answering like the real
// program does for /Create /F, /Run, /Query, /End and /Delete.
constexpr const char* kSchtasks = R"SH(#!/bin/sh
dir="$(dirname "$0")"
printf '%s' "$1" >> "$dir/calls.log"; shift_first="$1"; shift
for a in "$@"; do printf '|%s' "$a" >> "$dir/calls.log"; done
printf '\n' >> "$dir/calls.log"
task="$dir/tasks/$2"
mkdir -p "$dir/tasks"
[ -f "$dir/fail-$shift_first" ] && { echo "  ERRO: acesso negado.  " >&2; exit 5; }
case "$shift_first" in
  /Create) printf '%s' "$4" > "$task"; exit 0 ;;
  /Run|/Query|/End) [ -f "$task" ] && exit 0; echo "ERRO: tarefa inexistente" >&2; exit 1 ;;
  /Delete) [ -f "$task" ] && { rm "$task"; exit 0; }; exit 1 ;;
esac
exit 2
)SH";

struct TaskFixture : ::testing::Test {
    TempDir scripts;
    std::unique_ptr<platform::ProcessRunner> runner;
    murvello_test::LogCapture logs;

    // The script must be in place and executable before a test uses the runner, which is given
    // this folder so that it runs the script and not a system program.
    void SetUp() override {
        murvello_test::write_file(scripts / "schtasks", kSchtasks);
        ::chmod((scripts / "schtasks").c_str(), 0755);
        runner = platform::make_process_runner(scripts.path());
    }
    std::string calls() { return murvello_test::read_file(scripts / "calls.log"); }
};

// Logs its calls in order, except query_state. start() sets the state to running, so a second poll
// finds nothing to do; when told to fail it throws first, so the service stays stopped and the
// next poll tries again.
class FakeScm : public ServiceControl {
public:
    void connect() override {
        if (fail_connect) throw ServiceError("OpenSCManagerW: acesso negado");
        log += "connect;";
    }
    void open_service(const std::string& name) override { log += "open " + name + ";"; }
    std::optional<State> query_state() override { return state; }
    void start() override {
        log += "start;";
        if (fail_start) throw ServiceError("StartServiceW: o serviço está desativado");
        state = State::running;
    }
    void close() override { log += "close;"; }

    std::optional<State> state = State::stopped;
    bool fail_connect = false;
    bool fail_start = false;
    std::string log;
};

}  // namespace

// The path has a space, so it is quoted inside the /TR value. Those quotes are part of the
// argument and must reach the stored task unchanged.
TEST_F(TaskFixture, InstallRegistersAndStartsTheTaskWithQuotedPath) {
    install_watchdog_task(*runner, "/opt/Murvello Service/murvello-service");
    EXPECT_EQ(calls(),
              "/Create|/TN|MurvelloWatchdog|/TR|\"/opt/Murvello Service/murvello-service\" watchdog|/SC|ONSTART|/RU|"
              "SYSTEM|/RL|HIGHEST|/F\n/Run|/TN|MurvelloWatchdog\n");
    EXPECT_EQ(murvello_test::read_file(scripts / "tasks" / "MurvelloWatchdog"),
              "\"/opt/Murvello Service/murvello-service\" watchdog");
    // A second install replaces the task.
    EXPECT_NO_THROW(install_watchdog_task(*runner, "/opt/other/murvello-service"));
    EXPECT_NE(logs.text().find("watchdog externo registrado tarefa=\"MurvelloWatchdog\""), std::string::npos);
}

TEST_F(TaskFixture, FailedCreateCarriesExitCodeAndTrimmedError) {
    // The slash makes this a file Create in a folder fail-. The script looks for that path before
    // it handles /Create, and exits with 5 if it is there.
    murvello_test::write_file(scripts / "fail-/Create", "");
    try {
        install_watchdog_task(*runner, "/x/murvello-service");
        FAIL();
    } catch (const ServiceError& e) {
        // The script prints the error with spaces around it; the exception must carry it trimmed,
        // along with the exit code.
        EXPECT_STREQ(e.what(), "schtasks /Create falhou (código Some(5)): ERRO: acesso negado.");
    }
}

// For a missing task /End fails, /Query then shows that it is not there, and the removal ends as a
// success without calling /Delete.
TEST_F(TaskFixture, UninstallOfAMissingTaskSucceeds) {
    EXPECT_NO_THROW(uninstall_watchdog_task(*runner));
    EXPECT_EQ(calls(), "/End|/TN|MurvelloWatchdog\n/Query|/TN|MurvelloWatchdog\n");
    EXPECT_NE(logs.text().find("tarefa do watchdog não existia"), std::string::npos);

    install_watchdog_task(*runner, "/x/murvello-service");
    uninstall_watchdog_task(*runner);
    EXPECT_FALSE(std::filesystem::exists(scripts / "tasks" / "MurvelloWatchdog"));
    EXPECT_NE(logs.text().find("watchdog externo removido"), std::string::npos);
}

// The fake starts out stopped, so the first poll starts the service, closes the connection and
// sends one event.
TEST(ExternalWatchdog, RestartsAStoppedServiceAndReportsIt) {
    murvello_test::LogCapture logs;
    std::vector<nlohmann::json> sent;
    TamperSender sender = [&](const nlohmann::json& e) { sent.push_back(e); };
    FakeScm scm;
    poll_service_once(scm, &sender);
    EXPECT_EQ(scm.log, "connect;open Murvello;start;close;");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["kind"], "service_restarted");
    EXPECT_EQ(sent[0]["detail"], (nlohmann::json{{"source", "external_watchdog"}}));
    const std::string id = sent[0]["event_id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(std::string(sent[0]["occurred_at"]).back(), 'Z');

    // Running: left alone.
    poll_service_once(scm, &sender);
    EXPECT_EQ(sent.size(), 1u);
}

// The sender counts the call and then throws. Neither that nor the failed start may leave
// poll_service_once, or the second poll would not run. Each poll reports its own failed try, hence
// 2.
TEST(ExternalWatchdog, FailedRestartIsReportedAndDeliveryFailureOnlyWarns) {
    murvello_test::LogCapture logs;
    int attempts = 0;
    TamperSender sender = [&](const nlohmann::json& e) {
        ++attempts;
        EXPECT_EQ(e["kind"], "service_restart_failed");
        throw ServiceError("backend fora do ar");
    };
    FakeScm scm;
    scm.fail_start = true;
    poll_service_once(scm, &sender);
    poll_service_once(scm, &sender);
    EXPECT_EQ(attempts, 2);
    EXPECT_NE(logs.text().find("não foi possível enviar o evento de reinício"), std::string::npos);

    scm.fail_connect = true;
    scm.log.clear();
    // No sender is given here, which is allowed. connect() throws before it logs, so the empty log
    // shows that nothing was opened, started or closed.
    poll_service_once(scm, nullptr);
    EXPECT_EQ(scm.log, "");
    EXPECT_NE(logs.text().find("não foi possível conectar ao SCM"), std::string::npos);
}
