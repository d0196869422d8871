// The running app on a paired kid computer against the real murvello-service
// of this build and the backend test server: the guardian's rule set pulled by
// the token sync reaches the service, a DNS query for a name it blocks opens
// the kid block screen for that host and rule, and a second hit while it
// shows is dropped.
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "core/kid/kid_profile_store.h"
#include "core/store/settings_store.h"
#include "entry/shield_trigger.h"
#include "entry_test_support.h"
#include "kid_fake_adapter.h"
#include "l10n/l10n.h"
#include "navigation/app_router.h"
#include "navigation/root_navigator.h"
#include "screen_test_support.h"
#include "service_process_support.h"
#include "shell/app_context.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using service_process::rcodeOf;
using local_backend::BackendServer;
using local_backend::HttpResponse;

// One test drives the whole chain. Three parties are prepared first: the real service process, a
// backend server with fixed answers, and a database with its secret store, already paired. The
// environment's factories point the app at them, and from then on the test mostly acts from
// outside, with DNS queries and mouse clicks. It reads the results from the screen, the applied
// document and the calls the server recorded. Answers and database must be ready before the app
// starts, and the rule set applied before the first query, or that query would meet no rule.
const QString kSet = QStringLiteral("6f1c2d3e-0000-4000-8000-0000000000c1");
const QString kRule = QStringLiteral("r-video");

QQuickItem* findNamed(QQuickItem* from, const QString& name) { return findNamedItem(from, name); }

// Walks the visual tree through childItems(), counting the starting item too; a null start counts
// as 0. A plain lookup stops being enough when the test must show that there is one block screen
// and not two.
int countNamed(QQuickItem* from, const QString& name) {
    if (!from) return 0;
    int count = from->objectName() == name ? 1 : 0;
    for (QQuickItem* child : from->childItems()) count += countNamed(child, name);
    return count;
}

// The guardian's set for this computer: video.example and its subdomains blocked.
RuleSetDocument guardianSet() {
    // Starts from the shared parental set under a known id, then replaces its whole rule list, so
    // video is the only rule the guardian's document brings.
    RuleSetDocument document = kid_test::parentalSet(kSet);
    Rule video;
    video.id = kRule;
    video.action = RuleAction::block;
    video.priority = 10;
    video.target = DomainTarget{QStringLiteral("*.video.example")};
    document.rules = {video};
    return document;
}

// A database of a computer paired before this start, its child set up.
void seedPairedKid(const QString& path, const std::shared_ptr<platform::SecretStore>& secrets) {
    // The database and the store are locals here, so they are released before the app opens the
    // same file; each await makes sure its write is done by then.
    auto database = AppDatabase::openFile(path);
    await(database->putSetting(QStringLiteral("ui.device_role"), QStringLiteral("kid")));
    await(database->putSetting(settings_keys::onboardingDone, QStringLiteral("true")));
    auto store = await(KidProfileStore::load(*database, secrets));
    // The token goes in through the secret store the caller passed, and the app is later given
    // that same store. This is how TOKEN comes to appear in the app's calls to the server.
    await(store->savePairing(QStringLiteral("dev-1"), QStringLiteral("TOKEN"), QStringLiteral("fam-1"),
                             QStringLiteral("mem-1"), QDateTime::currentDateTimeUtc().addDays(-1)));
    await(store->saveDetails(QStringLiteral("Bia"), 4));
    // With the setup marked as done, and the onboarding above, the app is expected to go straight
    // to the child's home.
    await(store->markSetupDone());
}

TEST(KidBlockApp, ADnsHitOnAPairedKidComputerOpensTheKidBlockScreenOnce) {
    if (!service_process::serviceBuilt()) GTEST_SKIP() << "murvello-service is not built";
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    QTemporaryDir dir;
    // Declared after the directory it works in, so the service is destroyed before the directory
    // is removed.
    service_process::RealService service(dir.filePath(QStringLiteral("service")));
    // A fatal failure inside start() ends only that function; the wrapper makes it end the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(service.start());

    BackendServer server;
    ASSERT_TRUE(server.start());
    const std::string set = guardianSet().toJson().dump();
    // The answer is a list of sets, so the one document, serialised beforehand and copied into the
    // lambda, is put between brackets.
    server.setRpc("device_rulesets_by_token", [set](const json&) {
        return HttpResponse::json(200, QByteArray::fromStdString("[" + set + "]"));
    });
    // This and the next three answers are empty but well formed, so the app's other calls succeed
    // and bring nothing that could alter the screen.
    server.setRpc("device_pending_commands", [](const json&) { return BackendServer::rpcResult(json::array()); });
    server.setRpc("device_report_coin_events", [](const json&) {
        return BackendServer::rpcResult({{"accepted", json::array()}, {"refused", json::array()}});
    });
    server.setRpc("device_member_coin_events", [](const json&) {
        return BackendServer::rpcResult({{"events", json::array()}, {"has_more", false}});
    });
    server.setRpc("device_time_requests", [](const json&) { return BackendServer::rpcResult(json::array()); });
    // Echoes the id and the target of the request, so the reply fits what the app asked for. The
    // request stays pending and expires 1800 seconds after the call, which gives the screen a time
    // to show.
    server.setRpc("device_request_time", [](const json& params) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return BackendServer::rpcResult({{"id", params.value("p_request_id", std::string())},
                                             {"status", "pending"},
                                             {"minutes", 15},
                                             {"target", params.value("p_target", json())},
                                             {"requested_at", now.toString(Qt::ISODate).toStdString()},
                                             {"expires_at", now.addSecs(1800).toString(Qt::ISODate).toStdString()},
                                             {"command", nullptr}});
    });

    const QString databasePath = dir.filePath(QStringLiteral("data/murvello.sqlite"));
    // The folder has to exist before the database file can be created in it.
    QDir().mkpath(QFileInfo(databasePath).path());
    auto secrets = std::make_shared<platform::MemorySecretStore>();
    seedPairedKid(databasePath, secrets);

    AppServicesEnvironment environment = sandbox(dir, databasePath);
    environment.createEnforcement = [&service] {
        // The service hands out a uniquely owned adapter; release() passes that ownership to the
        // shared pointer the app expects. The service is captured by reference and outlives the
        // app, which is declared later.
        return std::shared_ptr<EnforcementAdapter>(service.makeAdapter().release());
    };
    // The client gets a secret store of its own, apart from the one that holds the pairing.
    auto client = std::make_shared<backend::BackendClient>(configFor(server),
                                                           std::make_shared<platform::MemorySecretStore>());
    environment.bootstrapBackend = [client]() -> QCoro::Task<backend::BackendRuntime> {
        co_return backend::BackendRuntime::cloud(client);
    };
    environment.createSecretStore = [secrets] { return std::static_pointer_cast<platform::SecretStore>(secrets); };
    // Everything the app is given is ready by now. As the last of these locals it is also the
    // first to be destroyed, while the service and the server still run.
    Started app({environment, {}});
    ASSERT_EQ(app.entry->outcome(), AppEntry::Outcome::composed);
    app.view->show();
    ASSERT_TRUE(windowExposed(app.view.get()));
    QmlRootNavigator* navigator = app.entry->rootNavigator();
    ASSERT_TRUE(waitUntil([&] { return navigator->hasStack(); }));
    auto* router = AppContext::of(app.view->engine())->appRouter();
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/crianca"); }))
        << router->location().toStdString();

    // The token sync pulls the guardian's set and the service applies it.
    auto applied = app.entry->scope().read(appliedDocumentProvider);
    // The DNS query must not go out earlier: until the document with this id is applied, the
    // service has no rule for the name.
    ASSERT_TRUE(waitUntil(
        [&] { return applied->document() && applied->document()->rulesetId == kSet; }));
    EXPECT_GE(server.rpcCalls("device_rulesets_by_token").size(), 1);

    int hits = 0;
    auto events = app.entry->scope().read(enforcementEventsProvider)->stream();
    // Counts the block hits on the same event stream the app uses, which later shows that the
    // second hit did arrive. The subscription is held to the end of the test.
    const Subscription counting = events.listen([&hits](const EnforcementEvent& event) {
        if (std::holds_alternative<BlockHitEvent>(event)) ++hits;
    });

    // The query's id is passed to both calls, so the reply is matched to its query. Response code
    // 3 is NXDOMAIN, the answer for a blocked name.
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "m.video.example", 0x4101), 0x4101), 3);
    ShieldTrigger* trigger = app.entry->shieldTrigger();
    ASSERT_TRUE(waitUntil([&] { return trigger->shieldUp(); }));
    QQuickItem* screen = nullptr;
    // The condition assigns as it searches, so once the wait succeeds the pointer already holds
    // the screen used below.
    ASSERT_TRUE(waitUntil([&] { return (screen = findNamed(app.root(), QStringLiteral("kidBlockScreen"))); }));
    // No personal shield on a kid computer.
    EXPECT_EQ(findNamed(app.root(), QStringLiteral("shieldScreen")), nullptr);
    EXPECT_TRUE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    const QVariantMap query = screen->property("query").toMap();
    // The site goes as a site, never as an app of that name.
    EXPECT_EQ(query.value(QStringLiteral("site")).toString(), "m.video.example");
    EXPECT_FALSE(query.contains(QStringLiteral("app")));
    EXPECT_EQ(query.value(QStringLiteral("motivo")).toString(), "rule");
    // The rule as the applied (merged) document names it.
    const auto rule = applied->document()->ruleById(query.value(QStringLiteral("regra")).toString());
    ASSERT_TRUE(rule.has_value()) << query.value(QStringLiteral("regra")).toString().toStdString();
    // Only the ending is compared, as the id in the merged document need not be the bare one the
    // guardian's set was sent with.
    EXPECT_TRUE(rule->id.endsWith(kRule));
    const auto* site = std::get_if<DomainTarget>(&rule->target);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->pattern, "*.video.example");
    // Looks the item up afresh on each call, and gives a marker text when it is absent, so a
    // failed wait prints something readable instead of following a null pointer.
    auto textOf = [&](const char* name) {
        QQuickItem* found = findNamed(screen, QString::fromLatin1(name));
        return found ? found->property("text").toString() : QStringLiteral("<missing>");
    };
    ASSERT_TRUE(waitUntil([&] { return textOf("kidPageTitle") == "This site is blocked right now"; }))
        << textOf("kidPageTitle").toStdString();
    // The message names video.example, the rule's pattern without its wildcard, while the query
    // above kept the full host m.video.example.
    EXPECT_EQ(textOf("kidBlockMessage"), "video.example is blocked by this device's rules.");
    // The screen read the requests with this computer's token.
    ASSERT_TRUE(waitUntil([&] { return !server.rpcCalls("device_time_requests").isEmpty(); }));
    EXPECT_EQ(server.rpcCalls("device_time_requests").front().value("p_device_token", std::string()), "TOKEN");
    // Time is asked for the site by the domain rule that blocked it, never
    // for an app named after the site: a grant for that rule lifts the block.
    EXPECT_FALSE(findNamed(screen, QStringLiteral("kidBlockNotAnApp"))->isVisible());
    QQuickItem* ask = findNamed(screen, QStringLiteral("kidBlockAskButton"));
    ASSERT_TRUE(ask && ask->isVisible());
    // Being visible is not enough: a click sent before the button is enabled would be lost, and
    // the wait for the request would run out.
    ASSERT_TRUE(waitUntil([&] { return ask->property("accessibleEnabled").toBool(); }));
    // The click goes to the window and not to the item, so the button's centre is first mapped to
    // scene coordinates.
    const QPointF askAt = ask->mapToScene(QPointF(ask->width() / 2, ask->height() / 2));
    QTest::mouseClick(app.view.get(), Qt::LeftButton, {}, askAt.toPoint());
    ASSERT_TRUE(waitUntil([&] { return !server.rpcCalls("device_request_time").isEmpty(); }));
    // The request carries the wildcard pattern of the rule and not the host that was looked up.
    EXPECT_EQ(server.rpcCalls("device_request_time").front().value("p_target", json()),
              json({{"type", "domain"}, {"pattern", "*.video.example"}}));
    ASSERT_TRUE(waitUntil([&] { return textOf("kidBlockGoodUntil").startsWith("Good until"); }))
        << textOf("kidBlockGoodUntil").toStdString();

    // A second hit while it shows is dropped.
    const int before = hits;
    EXPECT_EQ(rcodeOf(sync_test::resolve(service, "www.video.example", 0x4102), 0x4102), 3);
    // Waits until the second hit has reached the app's event stream; without this, a single screen
    // could just mean that the event was still on its way.
    ASSERT_TRUE(waitUntil([&] { return hits > before; }));
    QCoreApplication::processEvents();
    // One screen, one open page and the first host still in the query: the second hit has neither
    // stacked a screen nor replaced what the first one shows.
    EXPECT_EQ(countNamed(app.root(), QStringLiteral("kidBlockScreen")), 1);
    EXPECT_EQ(navigator->openPages(), 1);
    EXPECT_EQ(screen->property("query").toMap().value(QStringLiteral("site")).toString(), "m.video.example");

    // Back closes it and lets the window go.
    QQuickItem* back = findNamed(screen, QStringLiteral("kidPageBack"));
    ASSERT_NE(back, nullptr);
    const QPointF centre = back->mapToScene(QPointF(back->width() / 2, back->height() / 2));
    QTest::mouseClick(app.view.get(), Qt::LeftButton, {}, centre.toPoint());
    // Closing is followed through to the end: the trigger reports the shield down, the window no
    // longer stays on top, no page is left open, and the router stands where it did before the
    // hit.
    ASSERT_TRUE(waitUntil([&] { return !trigger->shieldUp(); }));
    EXPECT_FALSE(app.view->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(navigator->openPages(), 0);
    EXPECT_EQ(router->location(), QStringLiteral("/crianca"));
}

}  // namespace
}  // namespace murvello::testing
