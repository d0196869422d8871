/*
 * Covers the reports made outside the service's own loop: the uninstaller writes its attempt
 * straight into the spool file, and the external watchdog sends its restarts directly to the
 * backend. The watchdog's sender is built once from the configuration and cloud.json and is then
 * called with one record per event. In the last test a fake service control takes the watchdog's
 * polling through that sender up to the request on the wire.
 */
#include "sync/outside.h"
#include "sync/spool.h"
#include "host/watchdog.h"

#include "log_capture.h"
#include "report_test_server.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace murvello_service;
using namespace murvello_service::sync;
using murvello_test::Reply;
using murvello_test::TempDir;
using murvello_test::TestBackend;
using murvello_test::write_file;
using nlohmann::json;

namespace {

TEST(ReportOutside, TheUninstallGuardAppendsItsAttemptToTheSpool) {
    TempDir dir;
    spool_uninstall_attempt(dir.path(), "pin_rejected");
    const auto loaded = load_spool(spool_path(dir.path()));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->items.size(), 1u);
    const auto& e = std::get<TamperEvent>(loaded->items[0]);
    EXPECT_EQ(e.tamper_kind, "uninstall_attempt");
    // The caller passes only the outcome. The source is added by the function and tells these
    // events from those the running service raises.
    EXPECT_EQ(e.detail, (json{{"outcome", "pin_rejected"}, {"source", "uninstaller_offline"}}));
    EXPECT_FALSE(is_nil(e.id));
    // A missing data directory is an error the caller gets to see; it is not created on the way.
    EXPECT_THROW(spool_uninstall_attempt(dir / "missing", "pin_required"), ServiceError);
}

TEST(ReportOutside, TheWatchdogSendsWithTheCredentialTheServiceUses) {
    TempDir dir;
    TestBackend backend;
    auto config = config::ServiceConfig::defaults(dir.path());
    // With no credential in the configuration and no cloud.json yet, the sender is empty, so
    // callers must test it before use.
    EXPECT_FALSE(watchdog_tamper_sender(config));
    // The app's hand-over through set_cloud_config lands in cloud.json, which
    // wins over the configuration's credential.
    config.supabase_url = "http://127.0.0.1:9";
    config.supabase_anon_key = "config-anon";
    config.device_token = "config-tok";
    write_file(dir / "cloud.json", "{\"supabase_url\": \"" + backend.url() +
                                       "\", \"supabase_anon_key\": \"anon\", \"device_token\": \"tok\"}");
    const auto send = watchdog_tamper_sender(config);
    ASSERT_TRUE(send);
    const json record = {{"event_id", "6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"},
                         {"kind", "service_restarted"},
                         {"detail", {{"source", "external_watchdog"}}},
                         {"occurred_at", "2026-03-01T10:00:00Z"}};
    send(record);
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The record's event_id becomes the id, and its kind and time go out unchanged, so the backend
    // gets the moment of the event and not that of the sending.
    EXPECT_EQ(reqs[0].body, R"({"p_device_token":"tok","p_events":[{"detail":{"source":"external_watchdog"},)"
                            R"("id":"6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","kind":"service_restarted",)"
                            R"("occurred_at":"2026-03-01T10:00:00Z"}]})");
    backend.set_default(Reply{503, "down"});
    // The sender has no result to return, so a failed send comes out as an exception, whereas
    // report_restart below hands the error back.
    EXPECT_THROW(send(record), ServiceError);

    const auto client = watchdog_client(config);
    ASSERT_TRUE(client);
    const auto failed = report_restart(*client, "service_restart_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(backend.requests().back().json()["p_events"][0]["kind"], "service_restart_failed");
}

// The external watchdog's restarts reach the backend through the reports' sender.
TEST(ReportOutside, AWatchdogRestartIsReportedThroughTheSender) {
    // A service that stays stopped even after a start that worked, so every poll finds it down and
    // tries again. The flag makes start throw, as for a service that has been disabled.
    class StoppedService : public watchdog::ServiceControl {
    public:
        void connect() override {}
        void open_service(const std::string&) override {}
        std::optional<State> query_state() override { return State::stopped; }
        void start() override {
            if (fail) throw ServiceError("StartServiceW: o serviço está desativado");
        }
        void close() override {}
        bool fail = false;
    };
    TempDir dir;
    TestBackend backend;
    auto config = config::ServiceConfig::defaults(dir.path());
    config.supabase_url = backend.url();
    config.supabase_anon_key = "anon";
    config.device_token = "tok";
    const watchdog::TamperSender sender = watchdog_tamper_sender(config);
    StoppedService scm;
    // The first poll starts the service and reports the restart. The second meets the exception
    // from start, keeps it to itself and reports the failure instead, so the two requests come in
    // this order.
    watchdog::poll_service_once(scm, &sender);
    scm.fail = true;
    watchdog::poll_service_once(scm, &sender);
    const auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].json()["p_events"][0]["kind"], "service_restarted");
    EXPECT_EQ(reqs[0].json()["p_events"][0]["detail"], (json{{"source", "external_watchdog"}}));
    EXPECT_EQ(reqs[1].json()["p_events"][0]["kind"], "service_restart_failed");
}

}  // namespace
