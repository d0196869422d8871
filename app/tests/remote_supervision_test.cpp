/*
 * Feeds hand-written JSON replies to the static parsers of SupervisionWire, then drives
 * SupabaseSupervisionRepository over HTTP against a scripted server. The two JSON builders return
 * a fresh valid reply on each call, so a test can spoil one field and know which change caused the
 * error. formatError turns a parser's exception into its text, which the wire tests compare
 * exactly with the Portuguese messages. The repository tests run on RemoteFixture, and those that
 * expect a request to reach the server must call signIn first.
 */
#include <gtest/gtest.h>

#include "core/remote/supervision_repository_impl.h"
#include "core/remote/supervision_wire.h"
#include "remote_test_support.h"

// The supervision reads: the strict reply readers and the repository against
// the stand-in backend (guard, request shape, failure mapping).

namespace murvello::testing {
namespace {

using remote::ReplyFormatError;
using remote::SupervisionWire;
using local_backend::BackendServer;
using local_backend::HttpResponse;

// The two apps differ on the points under test: seconds_today is written once as 120.0 and once as
// 30, and app_category is once null and once text. day_start and first_seen_at carry no zone
// suffix, because the zone is named separately in time_zone.
json appsTodayReply() {
    return json::parse(R"({
        "device_id": "d1", "time_zone": "America/Sao_Paulo", "day_start": "2026-03-02T00:00:00",
        "apps": [{"package": "com.game", "label": "Game", "app_category": null, "is_system": false,
                  "first_seen_at": "2026-03-01T08:00:00", "in_first_snapshot": true, "seconds_today": 120.0},
                 {"package": "com.mail", "label": "Mail", "app_category": "productivity", "is_system": true,
                  "first_seen_at": "2026-03-01T08:00:00", "in_first_snapshot": false, "seconds_today": 30}]
    })");
}

// Serves both as parser input and as a row sent by the scripted server, so a changed value here
// affects two tests. requested_at has an offset and six decimals on purpose, to exercise zone
// conversion and the cut to milliseconds.
json timeRequestRow() {
    return json::parse(R"({
        "id": "tr1", "device_id": "d1", "target": {"type": "domain", "pattern": "*.games.com"}, "minutes": 15,
        "status": "approved", "requested_at": "2026-03-02T10:00:00.123456+02:00",
        "expires_at": "2026-03-02T10:15:00Z", "answered_at": null, "command_id": "c1",
        "command": {"delivered_at": "2026-03-02T08:05:00Z", "acked_at": null, "ack_error": "invalid_params"}
    })");
}

// Only ReplyFormatError is turned into text; another exception type escapes and fails the calling
// test. The "no error" result makes a reply that was wrongly accepted show up as a plain mismatch
// of strings.
std::string formatError(const std::function<void()>& read) {
    try {
        read();
    } catch (const ReplyFormatError& error) {
        return error.message().toStdString();
    }
    return "no error";
}

TEST(RemoteSupervisionWire, AppsTodayReadsWholeNumbersAndRefusesBrokenReplies) {
    const AppsToday apps = SupervisionWire::parseAppsToday(appsTodayReply());
    ASSERT_EQ(apps.apps.size(), 2);
    EXPECT_EQ(apps.apps[0].package, "com.game");
    // The reply says 120.0, which still counts as a whole number because its fraction is zero. The
    // first case below sends 120.5 and is refused.
    EXPECT_EQ(apps.apps[0].secondsToday, 120);
    EXPECT_FALSE(apps.apps[0].appCategory.has_value());
    EXPECT_TRUE(apps.apps[1].isSystem);
    EXPECT_EQ(apps.apps[1].appCategory, QStringLiteral("productivity"));

    // One value to overwrite in a valid reply, and the exact message that must result.
    struct Case {
        json::json_pointer at;
        json value;
        std::string message;
    };
    // A wrong type is reported under the field's name, while a bad wall time is reported by
    // quoting the value. 2026-02-30 has the right form but is no real date, so it is
    // "inexistente"; a trailing Z or a fraction of a second is "fora do formato". A list element
    // has no key of its own, so the number put at /apps/1 is reported under "apps".
    const std::vector<Case> cases{
        {json::json_pointer("/apps/0/seconds_today"), 120.5, R"("seconds_today": esperava número inteiro)"},
        {json::json_pointer("/day_start"), "2026-02-30T00:00:00", R"(hora local inexistente: "2026-02-30T00:00:00")"},
        {json::json_pointer("/day_start"), "2026-03-02T00:00:00Z", R"(hora local fora do formato: "2026-03-02T00:00:00Z")"},
        {json::json_pointer("/day_start"), "2026-03-02T00:00:00.5",
         R"(hora local fora do formato: "2026-03-02T00:00:00.5")"},
        {json::json_pointer("/day_start"), 5, R"("day_start": esperava texto)"},
        {json::json_pointer("/apps"), "none", R"("apps": esperava lista)"},
        {json::json_pointer("/apps/1"), 3, R"("apps": esperava objeto)"},
        {json::json_pointer("/apps/0/is_system"), "false", R"("is_system": esperava verdadeiro ou falso)"},
        {json::json_pointer("/apps/0/app_category"), 1, R"("app_category": esperava texto ou nulo)"},
        {json::json_pointer("/device_id"), nullptr, R"("device_id": esperava texto)"},
    };
    // The reply is rebuilt for each case, so one spoiled field cannot hide the next. The pointer
    // is printed on failure because the cases share one assertion line.
    for (const auto& c : cases) {
        json reply = appsTodayReply();
        reply[c.at] = c.value;
        EXPECT_EQ(formatError([&] { SupervisionWire::parseAppsToday(reply); }), c.message) << c.at.to_string();
    }
    // The outermost value has no field name, so the message uses the procedure's name instead.
    EXPECT_EQ(formatError([] { SupervisionWire::parseAppsToday(json::array()); }),
              R"("device_apps_today": esperava objeto)");

    // 29 February exists in a leap year.
    json leap = appsTodayReply();
    leap["day_start"] = "2024-02-29T23:59:59";
    EXPECT_NO_THROW(SupervisionWire::parseAppsToday(leap));
    // The digits of a wall time are kept as they are and held in a QDateTime marked UTC, without
    // conversion from the device's zone. The expected value must be built as UTC too, since
    // QDateTime compares instants and a local one would depend on the machine's zone.
    EXPECT_EQ(SupervisionWire::parseWallTime("2024-02-29T23:59:59"),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC));
}

// Strictness differs by level. An item of unknown type is dropped, and its unreadable time raises
// no error; a known item with an unusable cause or target is kept with that part empty; an unknown
// period rejects the whole reply.
TEST(RemoteSupervisionWire, ActivityKeepsKnownItemsInOrderAndFallsBackOnBadCausesAndTargets) {
    const json reply = json::parse(R"({
        "device_id": "d1", "period": "day", "time_zone": "Europe/Lisbon",
        "start": "2026-03-02T00:00:00", "end": "2026-03-03T00:00:00",
        "items": [
          {"type": "blocked", "at": "2026-03-02T09:00:00", "count": 3, "package": "com.game", "label": null,
           "category": "games", "cause": {"kind": "rule", "rule_set_id": "rs", "id": "r1", "mode_id": null,
                                          "mode_name": "Escola"}},
          {"type": "future_kind", "at": "not even a time"},
          {"type": "blocked", "at": "2026-03-02T09:30:00", "count": 1, "cause": {"kind": "quota"}},
          {"type": "time_request", "at": "2026-03-02T10:00:00", "request_id": "tr1", "status": "approved",
           "minutes": 15, "target": "com.game", "answered_at": null},
          {"type": "tamper", "at": "2026-03-02T11:00:00", "kind": "service_stopped", "count": 2, "serious": true},
          {"type": "lesson", "at": "2026-03-02T12:00:00", "lesson_id": "l1", "minutes": 5, "subject": "math",
           "band": null, "grade": 4, "correct": 3, "total": 5}
        ]
    })");
    const ActivityFeed feed = SupervisionWire::parseActivity(reply);
    EXPECT_EQ(feed.timeZone, "Europe/Lisbon");
    // Six items are sent and the future_kind one is left out, so five remain. Later indexes move
    // down by one: items[1] here is the third item of the JSON, the one with the quota cause.
    ASSERT_EQ(feed.items.size(), 5);
    EXPECT_EQ(feed.items[0].at, QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
    const auto& blocked = std::get<BlockedActivity>(feed.items[0].kind);
    EXPECT_EQ(blocked.count, 3);
    ASSERT_TRUE(blocked.cause.has_value());
    // std::get throws when the variant holds another alternative, so this also checks that "rule"
    // was read as a RuleBlockCause.
    EXPECT_EQ(std::get<RuleBlockCause>(*blocked.cause).modeName, QStringLiteral("Escola"));
    EXPECT_FALSE(std::get<BlockedActivity>(feed.items[1].kind).cause.has_value());
    const auto& request = std::get<TimeRequestActivity>(feed.items[2].kind);
    EXPECT_EQ(request.status, TimeRequestStatus::approved);
    // The target was sent as the plain text "com.game" rather than as an object. It reads as no
    // target, and the rest of the item survives.
    EXPECT_FALSE(request.target.has_value());
    EXPECT_TRUE(std::get<TamperActivity>(feed.items[3].kind).serious);
    EXPECT_EQ(std::get<LessonActivity>(feed.items[4].kind).correct, 3);

    // The period describes the whole feed, so unlike an item type it has no fallback.
    json badPeriod = reply;
    badPeriod["period"] = "month";
    EXPECT_EQ(formatError([&] { SupervisionWire::parseActivity(badPeriod); }), R"("period": desconhecido: "month")");
}

TEST(RemoteSupervisionWire, WeekReportAndUsageSummary) {
    json week = json::parse(R"({
        "screen": {"total_seconds": 7200, "previous_total_seconds": 3600, "delta_seconds": 3600},
        "serious_alerts": {"total": 1, "top_kind": "service_stopped"},
        "device_id": "d1", "time_zone": "UTC", "start": "2026-02-23T00:00:00", "end": "2026-03-02T00:00:00",
        "coverage_start": null, "modes_kept": [
          {"rule_set_id": "rs", "mode_id": "m", "name": "Escola", "scheduled_days": 5, "kept_days": 4,
           "streak_days": 2}]
    })");
    // blocks, longest_day and lessons are absent from the reply, while coverage_start is present
    // as null. Both forms read as an empty optional.
    const WeekReport report = SupervisionWire::parseWeekReport(week);
    EXPECT_FALSE(report.blocks.has_value());
    EXPECT_FALSE(report.longestDay.has_value());
    EXPECT_FALSE(report.lessons.has_value());
    EXPECT_FALSE(report.coverageStart.has_value());
    EXPECT_EQ(report.screen.deltaSeconds, 3600);
    EXPECT_EQ(report.seriousAlerts.topKind, QStringLiteral("service_stopped"));
    ASSERT_EQ(report.modesKept.size(), 1);
    EXPECT_EQ(report.modesKept[0].keptDays, 4);

    // Adds two of the optional sections to the same reply. average_correct may hold a fraction
    // such as 0.75, unlike the counts and seconds, and a null top_category is accepted.
    week["lessons"] = {{"count", 2}, {"average_correct", 0.75}};
    week["longest_day"] = {{"start", "2026-02-25T00:00:00"}, {"seconds", 5000}, {"top_category", nullptr}};
    const WeekReport full = SupervisionWire::parseWeekReport(week);
    EXPECT_EQ(full.lessons->averageCorrect, 0.75);
    EXPECT_EQ(full.longestDay->seconds, 5000);
    // A section may be left out, but once present its fields are read strictly: the wrong type is
    // an error and does not make the section empty.
    week["lessons"]["average_correct"] = "high";
    EXPECT_EQ(formatError([&] { SupervisionWire::parseWeekReport(week); }),
              R"("average_correct": esperava número ou nulo)");
    // lessons still holds the bad average_correct at this point, so this expectation also relies
    // on screen being read before lessons. A missing required object gives the same message as one
    // of the wrong type.
    week.erase("screen");
    EXPECT_EQ(formatError([&] { SupervisionWire::parseWeekReport(week); }), R"("screen": esperava objeto)");

    json usage = json::parse(R"({
        "others": {"packages": 3, "seconds": 60, "opens": 4}, "device_id": "d1", "period": "week",
        "time_zone": "UTC", "start": "2026-02-23T00:00:00", "end": "2026-03-02T00:00:00",
        "coverage_start": "2026-01-01T00:00:00", "total_seconds": 900, "total_opens": 12,
        "previous_total_seconds": 600, "delta_seconds": 300,
        "series": [{"start": "2026-02-23T00:00:00", "seconds": 900}], "previous_series": [],
        "ranking": [{"package": "com.game", "label": "Game", "app_category": null, "seconds": 840, "opens": 8}]
    })");
    const UsageSummary summary = SupervisionWire::parseUsageSummary(usage);
    EXPECT_EQ(summary.period, SupervisionPeriod::week);
    EXPECT_EQ(summary.others.packages, 3);
    EXPECT_EQ(summary.ranking[0].seconds, 840);
    // Coverage starts on 2026-01-01, long before the week that precedes 2026-02-23, so the earlier
    // period counts as covered even though previous_series is empty.
    EXPECT_TRUE(summary.previousPeriodCovered());
    // The inner braces build one object with only a start. The missing seconds is reported like a
    // wrong type, and the message names the field but not the series it belongs to.
    usage["previous_series"] = json::array({{{"start", "2026-02-16T00:00:00"}}});
    EXPECT_EQ(formatError([&] { SupervisionWire::parseUsageSummary(usage); }), R"("seconds": esperava número inteiro)");
}

TEST(RemoteSupervisionWire, TimeRequestsGrantsAndAnswers) {
    const TimeRequest request = SupervisionWire::parseTimeRequest(timeRequestRow());
    // 10:00:00.123456 at +02:00 is 08:00:00.123 in UTC: two hours are subtracted, and the
    // microseconds are cut because QTime holds milliseconds.
    EXPECT_EQ(request.requestedAt, QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0, 123), Qt::UTC));
    ASSERT_TRUE(request.target.has_value());
    EXPECT_EQ(std::get<DomainTarget>(*request.target).pattern, "*.games.com");
    EXPECT_EQ(request.deliveredAt, QDateTime(QDate(2026, 3, 2), QTime(8, 5), Qt::UTC));
    EXPECT_EQ(request.ackError, AckError::invalidParams);
    // The state is asked for at the moment of the request, more than two hours before expires_at,
    // so expiry plays no part. The approved request counts as not applied: its command was
    // delivered, has no acked_at and carries an ack_error.
    EXPECT_EQ(request.stateAt(request.requestedAt), TimeRequestState::notApplied);

    // Instants and wall times have opposite rules: an instant without a zone is refused, whereas
    // day_start above is refused when it has one.
    json noZone = timeRequestRow();
    noZone["requested_at"] = "2026-03-02T10:00:00";
    EXPECT_EQ(formatError([&] { SupervisionWire::parseTimeRequest(noZone); }),
              R"("requested_at": esperava instante com fuso)");
    // A target type that is not known leaves the target empty instead of failing, so the request
    // itself can still be read.
    json badTarget = timeRequestRow();
    badTarget["target"] = {{"type", "planet"}, {"name", "mars"}};
    EXPECT_FALSE(SupervisionWire::parseTimeRequest(badTarget).target.has_value());

    // The parts of params are read leniently and apart from each other: the text "ten" gives no
    // minutes, yet the target beside it is still read.
    const json grant = json::parse(R"({"id": "c1", "device_id": "d1", "params": {"minutes": "ten",
        "target": {"type": "app", "platform": "windows", "identifier": "game.exe"}},
        "created_at": "2026-03-02T10:00:00Z", "expires_at": "2026-03-03T10:00:00Z", "delivered_at": null,
        "acked_at": null, "ack_error": null})");
    const GrantCommandView view = SupervisionWire::parseGrantCommand(grant);
    EXPECT_FALSE(view.minutes.has_value());
    ASSERT_TRUE(view.target.has_value());
    EXPECT_EQ(std::get<AppTarget>(*view.target).identifier, "game.exe");

    // An error in the answer is data, not a failure to read it. It comes back in the result beside
    // the status, and nothing is thrown.
    EXPECT_EQ(SupervisionWire::parseTimeRequestAnswer(
                  json{{"id", "tr1"}, {"status", "approved"}, {"error", "already_answered"}})
                  .error,
              TimeRequestAnswerError::alreadyAnswered);
    EXPECT_FALSE(SupervisionWire::parseTimeRequestAnswer(json{{"id", "tr1"}, {"status", "approved"},
                                                              {"command", {{"id", "c1"}}}})
                     .error.has_value());
    // status is required text, so a number is refused even when id is fine.
    EXPECT_EQ(formatError([] { SupervisionWire::parseTimeRequestAnswer(json{{"id", "tr1"}, {"status", 1}}); }),
              R"("status": esperava texto)");
}

// Adds to the signed-out cloud set-up of RemoteFixture a way to run the repository's reads by
// number.
class RemoteSupervisionRepository : public RemoteFixture {
protected:
    // Runs one of the six reads and returns the SupervisionUnavailable it fails with. Numbers 0 to
    // 4 have their own case and anything else falls to recentGrants, so a new read needs both a
    // new case and a higher bound in the loop that calls this.
    SupervisionUnavailable unavailable(SupervisionRepository& repository, int operation) {
        switch (operation) {
            case 0: return failureAs<SupervisionUnavailable>(repository.appsToday("d1"));
            case 1: return failureAs<SupervisionUnavailable>(repository.activity("d1", SupervisionPeriod::day));
            case 2: return failureAs<SupervisionUnavailable>(repository.weekReport("d1"));
            case 3: return failureAs<SupervisionUnavailable>(repository.usageSummary("d1", SupervisionPeriod::week));
            case 4: return failureAs<SupervisionUnavailable>(repository.timeRequests("d1"));
            default: return failureAs<SupervisionUnavailable>(repository.recentGrants("d1"));
        }
    }
};

// The first repository has no backend at all; the second has a cloud runtime, but signIn is not
// called in this test. Each read must report the matching reason.
TEST_F(RemoteSupervisionRepository, RefusesWithoutBackendOrUserBeforeAnyRequest) {
    SupabaseSupervisionRepository local(backend::BackendRuntime::local({}), localAuth());
    SupabaseSupervisionRepository signedOut(runtime, auth);
    for (int operation = 0; operation < 6; ++operation) {
        EXPECT_EQ(unavailable(local, operation).reason(), SupervisionUnavailableReason::localMode) << operation;
        const auto refused = unavailable(signedOut, operation);
        EXPECT_EQ(refused.reason(), SupervisionUnavailableReason::signedOut) << operation;
        // A refusal by the guard has no underlying exception, whereas the mapped failures in the
        // next test do carry one.
        EXPECT_EQ(refused.cause(), nullptr);
    }
    // Twelve reads were tried and none may have reached the tables or procedures. The counter
    // looks only at paths under /rest/, so it says nothing about authentication traffic.
    EXPECT_EQ(restRequests(), 0);
}

TEST_F(RemoteSupervisionRepository, CallsTheProceduresAndMapsFailures) {
    signIn();
    SupabaseSupervisionRepository repository(runtime, auth);
    server.setRpc("device_apps_today", [](const json&) { return BackendServer::rpcResult(appsTodayReply()); });
    const AppsToday apps = await(repository.appsToday("d1"));
    EXPECT_EQ(apps.apps.size(), 2);
    // The size is asserted first, because indexing an empty list of calls would be undefined.
    ASSERT_EQ(server.rpcCalls("device_apps_today").size(), 1);
    EXPECT_EQ(server.rpcCalls("device_apps_today")[0], json({{"p_device_id", "d1"}}));

    server.setRpc("device_activity", [](const json&) {
        return BackendServer::restError(403, "42501", "permission denied for function device_activity");
    });
    // A refusal by the server keeps the database error code, here 42501, so callers can tell it
    // from a failure that has none.
    const auto denied = failureAs<SupervisionUnavailable>(repository.activity("d1", SupervisionPeriod::week));
    EXPECT_EQ(denied.reason(), SupervisionUnavailableReason::serverError);
    EXPECT_EQ(denied.code(), QStringLiteral("42501"));
    EXPECT_NE(denied.cause(), nullptr);
    // Also fixes how the period travels: the enum value week is sent as the text "week".
    EXPECT_EQ(server.rpcCalls("device_activity")[0], json({{"p_device_id", "d1"}, {"p_period", "week"}}));

    // An array is valid JSON of the wrong shape. The status is a success, so the parser is what
    // rejects it, and with no server error there is no code to report.
    server.setRpc("device_week_report", [](const json&) { return BackendServer::rpcResult(json::array()); });
    const auto malformed = failureAs<SupervisionUnavailable>(repository.weekReport("d1"));
    EXPECT_EQ(malformed.reason(), SupervisionUnavailableReason::serverError);
    EXPECT_FALSE(malformed.code().has_value());
    // An exception_ptr can be examined only by rethrowing it. An exception of another type would
    // escape this catch and fail the test.
    try {
        std::rethrow_exception(malformed.cause());
    } catch (const ReplyFormatError& error) {
        EXPECT_EQ(error.message(), R"("device_week_report": esperava objeto)");
    }

    // A reply that is not JSON at all (a proxy's error page) is the server's
    // fault: it is not shown as the user being offline.
    server.setRpc("device_apps_today", [](const json&) {
        return local_backend::HttpResponse::bytes(200, "<html>Bad gateway</html>", "text/html");
    });
    // The HTML page arrives with status 200, so only its body reveals the problem. As with the
    // wrong shape above, there is no error code.
    const auto unreadable = failureAs<SupervisionUnavailable>(repository.appsToday("d1"));
    EXPECT_EQ(unreadable.reason(), SupervisionUnavailableReason::serverError);
    EXPECT_FALSE(unreadable.code().has_value());

    // The connection breaks while the body is being sent. That is a transport failure, so it maps
    // to offline, in contrast to the complete but unreadable page above.
    server.http().setFault("POST", "/rest/v1/rpc/device_usage_summary", local_backend::HttpFault::CutMidBody);
    server.setRpc("device_usage_summary", [](const json&) { return BackendServer::rpcResult(json::object()); });
    EXPECT_EQ(failureAs<SupervisionUnavailable>(repository.usageSummary("d1", SupervisionPeriod::day)).reason(),
              SupervisionUnavailableReason::offline);
}

TEST_F(RemoteSupervisionRepository, ReadsTheLastTimeRequestsAndGrantsOfTheDevice) {
    signIn();
    SupabaseSupervisionRepository repository(runtime, auth);
    // The stand-in does not embed related rows, so the answer is scripted.
    server.setTable("time_requests");
    // One row is wrapped in an array, the form in which a table read returns its rows.
    server.scriptNext("GET", "/rest/v1/time_requests",
                      HttpResponse::json(200, QByteArray::fromStdString(json::array({timeRequestRow()}).dump())));
    const auto requests = await(repository.timeRequests("d1"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].commandId, QStringLiteral("c1"));
    const auto sent = server.http().requests("GET", "/rest/v1/time_requests");
    ASSERT_EQ(sent.size(), 1);
    // "eq.d1" is the PostgREST form of an equality filter. With the descending order and the
    // limit, it asks for the five newest requests of this device only.
    EXPECT_EQ(sent[0].query.queryItemValue("device_id"), "eq.d1");
    EXPECT_EQ(sent[0].query.queryItemValue("order"), "requested_at.desc");
    EXPECT_EQ(sent[0].query.queryItemValue("limit"), "5");
    // The select text is fully decoded and stripped of spaces, so neither percent-encoding nor
    // layout matters. The prefix "command:" names the embedded row, and the parser looks for it
    // under that key, as in timeRequestRow.
    EXPECT_TRUE(sent[0].query.queryItemValue("select", QUrl::FullyDecoded).remove(' ').contains(
        "command:device_commands(delivered_at,acked_at,ack_error)"));

    // Builds a complete command row; only the id, device, command name and creation time vary, as
    // those decide which rows come back and in what order.
    auto command = [](const std::string& id, const std::string& device, const std::string& cmd,
                      const std::string& created) {
        return json{{"id", id},          {"device_id", device},         {"cmd", cmd},
                    {"params", {{"minutes", 15}}}, {"created_at", created}, {"expires_at", "2026-03-09T00:00:00Z"},
                    {"delivered_at", nullptr}, {"acked_at", nullptr},     {"ack_error", nullptr}};
    };
    // Seven grants, g0 to g6, are dated 1 to 7 March. The "2026-03-0" prefix gives valid dates
    // only while i + 1 has one digit.
    json rows = json::array();
    for (int i = 0; i < 7; ++i)
        rows.push_back(command("g" + std::to_string(i), "d1", "grant_time", "2026-03-0" + std::to_string(i + 1) + "T10:00:00Z"));
    // Both extra rows are dated 8 March, later than the grants, so a missing filter on device or
    // command name would put one of them first.
    rows.push_back(command("other-device", "d2", "grant_time", "2026-03-08T10:00:00Z"));
    rows.push_back(command("other-cmd", "d1", "refresh_blocklists", "2026-03-08T10:00:00Z"));
    server.setTable("device_commands", rows);
    const auto grants = await(repository.recentGrants("d1"));
    // Of the seven matching grants the newest five remain, g6 down to g2; g1 and g0 fall outside
    // the limit.
    ASSERT_EQ(grants.size(), 5);
    EXPECT_EQ(grants[0].id, "g6");
    EXPECT_EQ(grants[4].id, "g2");
    EXPECT_EQ(grants[0].minutes, 15);
}

}  // namespace
}  // namespace murvello::testing
