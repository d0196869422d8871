/*
 * Drives the home and alerts view models against scripted backend replies, with the requests they
 * send recorded for checking. The fixture signs in, puts the cloud repository into the provider
 * scope and stubs the two read calls; a test may replace a stub or a provider before it creates
 * the port and the view model. Handing over the port starts the reading, which finishes later, so
 * the tests poll the model's state before they look at texts or recorded calls. The expected texts
 * follow from the numbers in the two reply builders.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "core/contracts/family_repository.h"
#include "core/remote/cached_family_repository.h"
#include "core/remote/supervision_repository_impl.h"
#include "features/guardian/guardian_alerts_view_model.h"
#include "features/guardian/guardian_home_view_model.h"
#include "guardian_test_support.h"
#include "l10n/l10n.h"
#include "remote_test_support.h"
#include "wait_until.h"

// The guardian screens' view models over the real supervision repository and
// the stand-in backend: what they ask of it and what they make of its replies.
namespace murvello::testing {
namespace {

using local_backend::BackendServer;
using Home = guardian::GuardianHomeViewModel;

// The figures are chosen for the texts checked below: 3600 seconds give "1h", and 3600 - 3690 =
// -90 seconds give "2m less than yesterday", 1.5 minutes being rounded up. The period is filled in
// from the request, so day and week share one body.
json usageReply(const std::string& period) {
    json reply = json::parse(R"({
        "others": {"packages": 0, "seconds": 0, "opens": 0}, "device_id": "d1",
        "time_zone": "UTC", "start": "2026-03-02T00:00:00", "end": "2026-03-03T00:00:00",
        "coverage_start": "2026-01-01T00:00:00", "total_seconds": 3600, "total_opens": 12,
        "previous_total_seconds": 3690, "delta_seconds": -90,
        "series": [{"start": "2026-03-02T10:00:00", "seconds": 1200}], "previous_series": [],
        "ranking": [{"package": "com.game", "label": "Game", "app_category": null, "seconds": 840, "opens": 8}]
    })");
    reply["period"] = period;
    return reply;
}

// One lesson at 12:00, two hours after the usage reply's single series entry. Its subject code
// "ingles" is what the alerts later show as "English lesson".
json activityReply(const std::string& period) {
    json reply = json::parse(R"({
        "device_id": "d1", "time_zone": "UTC", "start": "2026-03-02T00:00:00", "end": "2026-03-03T00:00:00",
        "items": [{"type": "lesson", "at": "2026-03-02T12:00:00", "lesson_id": "l1", "minutes": 5,
                   "subject": "ingles", "band": null, "grade": 3, "correct": 4, "total": 5}]
    })");
    reply["period"] = period;
    return reply;
}

class GuardianBackend : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        // The tests compare English texts, so the language is fixed here and not left to the
        // machine.
        l10n::L10n::instance()->setLocale(QStringLiteral("en"));
        signIn();
        world.scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(
                                                                std::make_shared<SupabaseSupervisionRepository>(runtime, auth)));
        // One child with one device, so the screens have nothing to choose and the recorded calls
        // must carry d1.
        world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
        server.setRpc("device_usage_summary", [](const json& body) {
            // Echoes the requested period. A request without p_period would get an empty one back
            // instead of throwing inside the server's handler.
            return BackendServer::rpcResult(usageReply(body.value("p_period", "")));
        });
        server.setRpc("device_activity", [](const json& body) {
            return BackendServer::rpcResult(activityReply(body.value("p_period", "")));
        });
    }

    GuardianWorld world;
};

TEST_F(GuardianBackend, HomeReadsTheDayThenTheWeek) {
    auto port = world.port();
    guardian::GuardianHomeViewModel vm;
    vm.setPort(port.get());
    ASSERT_TRUE(waitUntil([&] {
        return vm.usageState() == Home::UsageState::UsageChart && vm.activityState() == Home::ActivityState::ActivityList;
    }));
    // Opening the screen must cost one usage read, with the day as the starting period.
    ASSERT_EQ(server.rpcCalls("device_usage_summary").size(), 1);
    EXPECT_EQ(server.rpcCalls("device_usage_summary")[0], json({{"p_device_id", "d1"}, {"p_period", "day"}}));
    EXPECT_EQ(server.rpcCalls("device_activity")[0], json({{"p_device_id", "d1"}, {"p_period", "day"}}));
    EXPECT_EQ(vm.totalText(), "1h");
    EXPECT_EQ(vm.deltaText(), "2m less than yesterday");
    // The activity reply holds a single item, so the second row is made by the model itself.
    EXPECT_EQ(vm.activityRows()->values().size(), 2);  // the lesson and the peak before it

    vm.setPeriod(1);
    // The usage state may still be that of the day's chart right after the switch, so the second
    // recorded call is what shows that the week's read has begun.
    ASSERT_TRUE(waitUntil([&] { return server.rpcCalls("device_activity").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return vm.usageState() == Home::UsageState::UsageChart; }));
    EXPECT_EQ(server.rpcCalls("device_usage_summary")[1], json({{"p_device_id", "d1"}, {"p_period", "week"}}));
    EXPECT_EQ(server.rpcCalls("device_activity")[1], json({{"p_device_id", "d1"}, {"p_period", "week"}}));
}

TEST_F(GuardianBackend, ServerErrorOffersARetryOfThatReadOnly) {
    // Replaces the stub before the port is handed over, so the very first usage read fails while
    // the activity read works as usual.
    server.setRpc("device_usage_summary", [](const json&) {
        return BackendServer::restError(500, "XX000", "boom");
    });
    auto port = world.port();
    guardian::GuardianHomeViewModel vm;
    vm.setPort(port.get());
    ASSERT_TRUE(waitUntil([&] { return vm.usageState() == Home::UsageState::UsageFailure; }));
    // The retry block, saying the server failed rather than the connection.
    EXPECT_EQ(vm.usageFailure(), ReadFailure::Kind::Server);
    // One failed read leaves the other's block on screen.
    EXPECT_TRUE(vm.activityVisible());
    server.setRpc("device_usage_summary", [](const json& body) {
        return BackendServer::rpcResult(usageReply(body.value("p_period", "")));
    });
    vm.retryUsage();
    ASSERT_TRUE(waitUntil([&] { return vm.usageState() == Home::UsageState::UsageChart; }));
    // One failure plus one retry makes two usage reads. The activity stays at one, because the
    // retry repeats just the read that failed.
    EXPECT_EQ(server.rpcCalls("device_usage_summary").size(), 2);
    EXPECT_EQ(server.rpcCalls("device_activity").size(), 1);
}

TEST_F(GuardianBackend, LocalModeShowsItsCard) {
    // Overrides the cloud repository from SetUp with one on a local runtime, before the port
    // exists, so no read can go through the former.
    world.scope.override(supervisionRepositoryProvider,
                         std::shared_ptr<SupervisionRepository>(
                             std::make_shared<SupabaseSupervisionRepository>(backend::BackendRuntime::local({}), localAuth())));
    auto port = world.port();
    guardian::GuardianHomeViewModel vm;
    vm.setPort(port.get());
    ASSERT_TRUE(waitUntil([&] { return vm.usageState() == Home::UsageState::UsageFailure; }));
    EXPECT_EQ(vm.usageFailure(), ReadFailure::Kind::LocalMode);
    // Unlike after a server error, the activity block is hidden too: in local mode neither read
    // can succeed, and one card says so.
    EXPECT_FALSE(vm.activityVisible());
    // The answer comes from the runtime's mode alone, without trying the network.
    EXPECT_EQ(restRequests(), 0);
}

TEST_F(GuardianBackend, WithoutARequestTheAlertsOfferToReleaseTime) {
    auto port = world.port();
    guardian::GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    // Cards and activity lines arrive separately, so the wait covers both, along with the absence
    // of a failure.
    ASSERT_TRUE(waitUntil([&] { return !vm.deviceCards()->values().isEmpty() && vm.activityFailure() == guardian::GuardianAlertsViewModel::ActivityFailure::ActivityNone &&
                                             !vm.lines()->values().isEmpty(); }));
    EXPECT_EQ(vm.deviceCards()->values().first().toMap().value("kind").toInt(), int(guardian::GuardianAlertsViewModel::CardKind::CardRelease));
    // The alerts ask for a week of activity where the home screen starts with a day.
    EXPECT_EQ(server.rpcCalls("device_activity")[0], json({{"p_device_id", "d1"}, {"p_period", "week"}}));
    EXPECT_EQ(vm.lines()->values().first().toMap().value("title").toString(), "English lesson");
}

// The stand-in family for the device list, with the real repository's answer
// to a time request.
class BackendAnswers : public FakeFamily {
public:
    // Filled in by the test after construction; it must be set before an answer is given, since
    // the call below goes straight through it.
    std::unique_ptr<CachedFamilyRepository> cached;
    QCoro::Task<TimeRequestAnswer> answerTimeRequest(bool grant, QString requestId) override {
        return cached->answerTimeRequest(grant, std::move(requestId));
    }
};

TEST_F(GuardianBackend, DeclineReachesTheBackendAndALateAnswerSaysAnotherGuardianWasFirst) {
    auto family = std::make_shared<BackendAnswers>();
    // Works on the fixture's signed-in runtime. The callback simply answers false.
    family->cached = std::make_unique<CachedFamilyRepository>(
        *database, auth, runtime, sync, [](QString) -> QCoro::Task<bool> { co_return false; });
    // Takes over the device list of the family it replaces, so the alerts find the same child and
    // d1.
    family->setMembers(world.family->currentMembers);
    world.scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));

    // Offsets from the real current time. Fixed dates would leave the request expired, and it must
    // still be open: asked a minute ago, with ten minutes to go.
    const auto at = [](qint64 seconds) {
        return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate).toStdString();
    };
    json request = {{"id", "tr1"}, {"device_id", "d1"}, {"target", {{"type", "domain"}, {"pattern", "games.com"}}},
                    {"minutes", 20}, {"status", "pending"}, {"requested_at", at(-60)}, {"expires_at", at(600)},
                    {"answered_at", nullptr}, {"command_id", nullptr}};
    server.setTable("time_requests", json::array({request}));
    server.setTable("device_commands");
    // The backend refuses this guardian's "no" by returning the request as it stands, already
    // approved, with an error that names the reason.
    server.setRpc("answer_time_request", [](const json&) {
        return BackendServer::rpcResult({{"id", "tr1"}, {"status", "approved"}, {"error", "already_answered"}});
    });

    auto port = world.port();
    guardian::GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    // Looked up afresh at every poll, because the list changes as replies arrive. With no cards
    // yet it yields an empty map instead of failing.
    const auto card = [&] { return vm.deviceCards()->values().value(0).toMap(); };
    ASSERT_TRUE(waitUntil([&] { return card().value("kind").toInt() == int(guardian::GuardianAlertsViewModel::CardKind::CardRequest); }));

    vm.answer("d1", "tr1", false);
    ASSERT_TRUE(waitUntil([&] { return !card().value("note").toString().isEmpty(); }));
    const auto calls = server.rpcCalls("answer_time_request");
    ASSERT_EQ(calls.size(), 1);
    // The refusal travels as p_grant false, even though the reply says the request was approved.
    EXPECT_EQ(calls[0], json({{"p_request_id", "tr1"}, {"p_grant", false}}));
    EXPECT_EQ(card().value("note").toString(), "Another guardian answered this request first.");
    // The answered request is read again, so the card follows the backend.
    EXPECT_TRUE(waitUntil([&] { return server.http().requests("GET", "/rest/v1/time_requests").size() >= 2; }));
}

}  // namespace
}  // namespace murvello::testing
