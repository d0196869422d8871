/*
 * Calls the alert services and the account repository directly, then checks what they return and
 * what they leave in the server's tables, its call log or the settings table. Every test runs on
 * RemoteFixture, whose database, auth, runtime and server the services are built from. Single
 * results are awaited, and expected failures are caught by type with failureAs. Stream values
 * arrive later, so a Collector gathers them and eventually polls until the awaited state shows. A
 * test that needs a user signs in first; without that step the services see nobody signed in.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/auth/auth_failure.h"
#include "core/remote/account_repository_impl.h"
#include "core/remote/guardian_notifications.h"
#include "core/remote/remote_access.h"
#include "core/state/errors.h"
#include "core/state/stream_failures.h"
#include "core/store/family_cache.h"
#include "core/store/settings_store.h"
#include "remote_test_support.h"

// The guardian's alert services and the account repository, against the
// stand-in backend and an in-memory database.

namespace murvello::testing {
namespace {

using remote::ReplyFormatError;
using local_backend::BackendServer;

// Rethrows the stored exception, the only way to get back its type, and returns its message if it
// is a ReplyFormatError. Another type gives an empty string, so the caller's comparison fails
// instead of the test aborting. The failure must carry a cause, because rethrowing a null
// exception_ptr is undefined.
QString causeMessage(const SupervisionUnavailable& failure) {
    try {
        std::rethrow_exception(failure.cause());
    } catch (const ReplyFormatError& error) {
        return error.message();
    } catch (...) {
    }
    return {};
}

using RemoteAlerts = RemoteFixture;

// Tries the same three calls in two situations. The request count at the end shows that the
// refusal is decided in the app, before anything is sent.
TEST_F(RemoteAlerts, BackendServicesRefuseWithoutBackendOrUser) {
    struct Case {
        backend::BackendRuntime runtime;
        std::shared_ptr<AuthService> auth;
        SupervisionUnavailableReason reason;
    };
    // Local mode is reported as localMode even though nobody is signed in there either; signedOut
    // is the answer only when a backend is configured.
    for (const auto& c : {Case{backend::BackendRuntime::local({}), localAuth(), SupervisionUnavailableReason::localMode},
                          Case{runtime, auth, SupervisionUnavailableReason::signedOut}}) {
        EXPECT_EQ(failureAs<SupervisionUnavailable>(createDeliveryStatus(c.auth, c.runtime)->read()).reason(),
                  c.reason);
        EXPECT_EQ(failureAs<SupervisionUnavailable>(createReportEmailRequester(c.auth, c.runtime)->request()).reason(),
                  c.reason);
        // The locale is a valid one on purpose: a wrong locale is refused with an ArgumentError,
        // which would hide the reason tested here.
        EXPECT_EQ(failureAs<SupervisionUnavailable>(
                      createAlertSettingsSync(c.auth, *database, c.runtime)->save("en", {}, "UTC"))
                      .reason(),
                  c.reason);
    }
    EXPECT_EQ(restRequests(), 0);
}

TEST_F(RemoteAlerts, ReportEmailAndDeliveryStateAreReadStrictly) {
    signIn();
    auto requester = createReportEmailRequester(auth, runtime);
    struct Case {
        json reply;
        ReportEmailResult result;
    };
    // Matching is exact: "QUEUED" differs from "queued" only in case and still gives refused. An
    // unknown word is a result, not a failure.
    for (const auto& c : std::vector<Case>{{"queued", ReportEmailResult::queued},
                                           {"daily_limit", ReportEmailResult::dailyLimit},
                                           {"channel_not_ready", ReportEmailResult::channelNotReady},
                                           {"QUEUED", ReportEmailResult::refused},
                                           {"later", ReportEmailResult::refused}}) {
        // The handler takes its case by copy, since the server keeps it after this pass of the
        // loop has ended.
        server.setRpc("request_report_email", [c](const json&) { return BackendServer::rpcResult(c.reply); });
        EXPECT_EQ(await(requester->request()), c.result) << c.reply;
    }
    // A reply of the wrong type, unlike an unknown word, is a failure: serverError, with the
    // format problem kept as its cause.
    server.setRpc("request_report_email", [](const json&) { return BackendServer::rpcResult(5); });
    const auto number = failureAs<SupervisionUnavailable>(requester->request());
    EXPECT_EQ(number.reason(), SupervisionUnavailableReason::serverError);
    EXPECT_EQ(causeMessage(number), "request_report_email devolveu number, e não texto");
    EXPECT_EQ(server.rpcCalls("request_report_email").back(), json::object());

    auto delivery = createDeliveryStatus(auth, runtime);
    server.setRpc("delivery_status", [](const json&) {
        return BackendServer::rpcResult({{"dispatch", true}, {"push", false}, {"email", true}});
    });
    // The false in the middle is push, the one channel the reply turns off.
    EXPECT_EQ(await(delivery->read()), (DeliveryChannels{true, false, true}));
    server.setRpc("delivery_status",
                  [](const json&) { return BackendServer::rpcResult({{"dispatch", true}, {"email", true}}); });
    // A missing key is reported in the same words as a null one; it does not count as false.
    EXPECT_EQ(causeMessage(failureAs<SupervisionUnavailable>(delivery->read())), "delivery_status.push veio null");
    server.setRpc("delivery_status", [](const json&) { return BackendServer::rpcResult("ok"); });
    EXPECT_EQ(causeMessage(failureAs<SupervisionUnavailable>(delivery->read())),
              "delivery_status devolveu string, e não objeto");
}

// Saves twice for one guardian and expects a single row holding the second call's full settings,
// with defaults filled in for what that call left out.
TEST_F(RemoteAlerts, AlertSettingsAreOneRowPerGuardian) {
    auto settings = createAlertSettingsSync(auth, *database, runtime);
    // Nobody is signed in yet, so getting the locale error shows that the argument is checked
    // before the session.
    const auto refused = failureAs<ArgumentError>(settings->save("pt", {}, "America/Sao_Paulo"));
    EXPECT_EQ(refused.name(), "locale");
    EXPECT_EQ(refused.message(), "use pt-BR ou en");
    EXPECT_EQ(restRequests(), 0);

    const QString user = signIn();
    server.setTable("guardian_alert_settings");
    await(settings->save("pt-BR", {{AlertPreference::tamper, false}}, "America/Sao_Paulo"));
    // Tamper is not mentioned this time. The stored row has it back at true, its default, so a
    // save replaces the earlier choices and does not merge with them.
    await(settings->save("en", {{AlertPreference::lessons, true}, {AlertPreference::newApp, false}}, "Europe/Lisbon"));
    const json rows = server.table("guardian_alert_settings");
    ASSERT_EQ(rows.size(), 1);
    json stored = rows[0];
    stored.erase("updated_at");  // the backend's own stamp
    EXPECT_EQ(stored, (json{{"user_id", user.toStdString()}, {"time_request", true}, {"tamper", true},
                             {"blocked_repeat", true}, {"new_app", false}, {"lessons", true},
                             {"weekly_report", true}, {"time_zone", "Europe/Lisbon"}, {"locale", "en"}}));
    // The table no longer shows the first save, so its values are read from the first request's
    // body. That body may be one object or an array of rows, and both shapes are accepted.
    const auto first = json::parse(server.http().requests("POST", "/rest/v1/guardian_alert_settings")[0].body.toStdString());
    const json row = first.is_array() ? first[0] : first;
    EXPECT_EQ(row["tamper"], false);
    EXPECT_EQ(row["lessons"], false) << "lessons default to off";
    EXPECT_EQ(row["weekly_report"], true);

    // With nothing stored the notice is still due.
    EXPECT_TRUE(await(settings->noticePending()));
    await(database->putSetting("guardian.alert_notice_shown", "false"));
    EXPECT_FALSE(await(settings->noticePending())) << "any stored value counts as shown";
    await(settings->markNoticeShown());
    EXPECT_EQ(await(database->setting("guardian.alert_notice_shown")), QStringLiteral("true"));
}

// The declaration has three states: true, false and not declared. Each step checks that the last
// one is not mistaken for false.
TEST_F(RemoteAlerts, DeclaredAgeAndPushRegistration) {
    auto push = createPushRegistrar(auth, *database);
    EXPECT_EQ(await(push->declaredAdult()), std::nullopt);
    // Only a stored "true" or "false" is a declaration here; "yes" reads as none.
    await(database->putSetting("guardian.age_declared_adult", "yes"));
    EXPECT_EQ(await(push->declaredAdult()), std::nullopt);
    await(push->recordDeclaredAge(false));
    EXPECT_EQ(await(database->setting("guardian.age_declared_adult")), QStringLiteral("false"));
    EXPECT_EQ(await(push->declaredAdult()), false);
    await(push->recordDeclaredAge(true));
    EXPECT_EQ(await(push->declaredAdult()), true);
    EXPECT_EQ(await(push->sync()), PushState::unsupportedPlatform);
}

// Follows one setting, a JSON object from id to time, through bad entries, equal and earlier
// marks, later marks and text that is not JSON.
TEST_F(RemoteAlerts, SeenUntilOnlyMovesForward) {
    auto state = createAlertReadState(*database);
    Collector<QMap<QString, QDateTime>> seen(state->watchSeenUntil());
    ASSERT_TRUE(eventually([&] { return !seen.values.empty(); }));
    EXPECT_TRUE(seen.last().isEmpty());

    // Bad entries are dropped one by one: the number and the word that is no date go, while d0
    // stays, which leaves a map of size 1.
    await(database->putSetting("alerts.seen_until",
                               R"({"d0":"2026-03-01T08:00:00.000Z","bad":12,"worse":"yesterday"})"));
    ASSERT_TRUE(eventually([&] { return seen.last().size() == 1; }));
    EXPECT_EQ(seen.last().value("d0"), QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));

    // Wall times keep their clock reading, whatever zone they carry.
    const QDateTime wall(QDate(2026, 3, 2), QTime(9, 30, 0, 5), QTimeZone("America/Sao_Paulo"));
    // Converting 09:30:00.005 from São Paulo to UTC would give 12:30. The text below still says
    // 09:30:00.005Z, and the rewrite has also removed the two bad entries.
    await(state->markSeen("d1", wall));
    const QString written = *await(database->setting("alerts.seen_until"));
    EXPECT_EQ(written, R"({"d0":"2026-03-01T08:00:00.000Z","d1":"2026-03-02T09:30:00.005Z"})");

    const QDateTime asUtc(QDate(2026, 3, 2), QTime(9, 30, 0, 5), Qt::UTC);
    // Tries the stored time itself and one minute earlier. The trailing space leaves the JSON
    // valid but would vanish if the value were written out again, so its survival proves that no
    // write took place.
    for (const QDateTime& notLater : {asUtc, asUtc.addSecs(-60)}) {
        await(database->putSetting("alerts.seen_until", written + " "));  // marks what a rewrite would replace
        await(state->markSeen("d1", notLater));
        EXPECT_EQ(*await(database->setting("alerts.seen_until")), written + " ") << "nothing written";
    }
    // One hour later than the stored 08:00, so d0 moves on while the mark of d1 is kept.
    await(state->markSeen("d0", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)));
    EXPECT_EQ(*await(database->setting("alerts.seen_until")),
              R"({"d0":"2026-03-01T09:00:00.000Z","d1":"2026-03-02T09:30:00.005Z"})");
    ASSERT_TRUE(eventually([&] { return seen.last().value("d0").time() == QTime(9, 0); }));

    // Text that cannot be parsed counts as an empty map: the new mark is written, and the old d0
    // and d1 are gone.
    await(database->putSetting("alerts.seen_until", "not json"));
    await(state->markSeen("d2", asUtc));
    EXPECT_EQ(*await(database->setting("alerts.seen_until")), R"({"d2":"2026-03-02T09:30:00.005Z"})");
}

class RemoteAccount : public RemoteFixture {
protected:
    // Loads a new store from the database at each call. A test that wants to look into the store
    // its repository uses must keep the pointer, as the deletion test does.
    std::shared_ptr<LocalSettingsStore> settings() { return await(LocalSettingsStore::load(*database)); }
};

// Both values are nullopt, so the stream does not merge equal neighbours. Settling before the
// final comparison gives a surplus third value time to show up.
TEST_F(RemoteAccount, LocalModeDeliversNoneAtStartAndForTheSessionEvent) {
    SupabaseAccountRepository repository(localAuth(), *database, sync, settings());
    Collector<std::optional<AccountProfile>> profiles(repository.watch());
    ASSERT_TRUE(eventually([&] { return profiles.values.size() == 2; }));
    settle(*database);
    EXPECT_EQ(profiles.values, (std::vector<std::optional<AccountProfile>>{std::nullopt, std::nullopt}));
}

// Without a cached row the name comes from the account's own data ("Ana"); with one, the row's
// "Ana Souza" wins.
TEST_F(RemoteAccount, ProfileComesFromTheCacheOnceItHasARow) {
    server.addUser("ana@example.com", "secret123", {{"display_name", "Ana"}});
    SupabaseAccountRepository repository(auth, *database, sync, settings());
    Collector<std::optional<AccountProfile>> profiles(repository.watch());
    // Signed in below the account service, so no profile row is cached yet.
    await(client->auth().signInWithPassword("ana@example.com", "secret123"));
    const QString id = server.userId("ana@example.com");
    ASSERT_TRUE(eventually([&] { return !profiles.values.empty() && profiles.last().has_value(); }));
    EXPECT_EQ(*profiles.last(), (AccountProfile{id, "ana@example.com", QStringLiteral("Ana")}));

    await(family_cache::upsertProfile(*database, id, "ana@example.com", QStringLiteral("Ana Souza"), "pt-BR"));
    // Signing in again raises another session event, on which the stream delivers the profile with
    // the cached name.
    await(client->auth().signInWithPassword("ana@example.com", "secret123"));
    ASSERT_TRUE(eventually([&] { return profiles.last() && profiles.last()->displayName == QStringLiteral("Ana Souza"); }));

    // The display name is a number here and this user has no cached row, so reading the profile
    // throws instead of delivering one without a name.
    server.addUser("bia@example.com", "secret123", {{"display_name", 7}});
    await(client->auth().signInWithPassword("bia@example.com", "secret123"));
    EXPECT_THROW(await(repository.currentProfile()), std::invalid_argument);
}

// A profile that cannot be read reaches the listener as a failure, and the
// stream then ends: later session events deliver nothing.
TEST_F(RemoteAccount, AProfileThatCannotBeReadFailsTheStreamWhichThenEnds) {
    server.addUser("bia@example.com", "secret123", {{"display_name", 7}});
    SupabaseAccountRepository repository(auth, *database, sync, settings());
    std::vector<std::optional<AccountProfile>> values;
    int failures = 0;
    auto listening = listenWithFailures<std::optional<AccountProfile>>(
        repository.watch(), [&](const std::optional<AccountProfile>& profile) { values.push_back(profile); },
        [&](std::exception_ptr) { ++failures; });
    // Waits for the value delivered at the start, so that it cannot arrive late and upset the
    // count taken further down.
    ASSERT_TRUE(eventually([&] { return !values.empty(); }));
    await(client->auth().signInWithPassword("bia@example.com", "secret123"));
    ASSERT_TRUE(eventually([&] { return failures == 1; }));
    const std::size_t seen = values.size();
    await(client->auth().signInWithPassword("bia@example.com", "secret123"));
    settle(*database);
    // That nothing arrives cannot be polled for, so the test lets the event loop run for a while
    // before it compares the counts.
    QTest::qWait(100);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(values.size(), seen);
}

// Runs a refused and then an accepted deletion with the sync failing throughout: neither outcome
// may depend on the sync.
TEST_F(RemoteAccount, DeletionSyncsFirstAndRefreshesSettingsEitherWay) {
    signIn();
    auto store = settings();
    SupabaseAccountRepository repository(auth, *database, sync, store);
    sync->fail = true;

    server.setRpc("delete_account",
                  [](const json&) { return BackendServer::restError(400, "22023", "prova não confere"); });
    // Written past the store, which still answers false from its loaded copy. Only a reload can
    // turn that answer to true.
    await(database->putSetting("gamification.cloud_sync_enabled", "true"));
    EXPECT_FALSE(store->gamificationCloudSyncEnabled());
    const auto refused = failureAs<AuthFailure>(repository.deleteAccount("wrong"));
    EXPECT_EQ(refused.code(), QString::fromLatin1(kDeleteProofFailedCode));
    EXPECT_TRUE(store->gamificationCloudSyncEnabled()) << "re-read from the database";
    EXPECT_EQ(sync->reasons, std::vector<QString>{"antes de excluir a conta"});

    // A null result means the account was deleted. After it the user is signed out, and a second
    // sync has been asked for.
    server.setRpc("delete_account", [](const json&) { return BackendServer::rpcResult(nullptr); });
    await(repository.deleteAccount("secret123"));
    EXPECT_EQ(server.rpcCalls("delete_account").size(), 2);
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_EQ(sync->reasons.size(), 2);

    // The deletion has already ended the session; signing out once more must complete without
    // throwing.
    await(repository.signOut());
}

}  // namespace
}  // namespace murvello::testing
