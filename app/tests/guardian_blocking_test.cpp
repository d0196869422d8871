// The guardian's Blocking tab and the parental rules screen: which set of the
// child's device is edited, whether it has reached the device, and what an
// edit does to the child's set and its outbox.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/blocklists/blocklist_service.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/remote/cached_family_repository.h"
#include "core/repositories/rule_set_repository.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "core/store/database.h"
#include "db_test_support.h"
#include "enum_key.h"
#include "entry/compose_blocking.h"
#include "core/holders/enforcement_holders.h"
#include "features/guardian_blocking/guardian_blocking_logic.h"
#include "features/guardian_blocking/guardian_blocking_subject.h"
#include "features/guardian_blocking/guardian_blocking_view_model.h"
#include "features/modes/mode_editor.h"
#include "guardian_test_support.h"
#include "kid_fake_adapter.h"
#include "l10n/l10n.h"
#include "list_rows.h"
#include "screen_test_support.h"
#include "sync_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using Blocking = guardian::GuardianBlockingViewModel::State;

using guardian::GuardianPropagation;

// --- propagation ------------------------------------------------------------------

TEST(GuardianPropagationOf, ComparesTheReportedSetAndVersion) {
    // Version 7 is the measure when no served version is passed: a report of 7 or 8 counts as
    // applied, 6 is pending. The id is compared as well, so version 7 of another set is pending.
    RuleSetDocument document = makeDocument(QStringLiteral("p1"), 7);
    struct Case {
        const char* name;
        std::optional<AppliedParentalView> applied;
        // Tells apart two kinds of missing report. Not cleared means the device has said nothing
        // yet; cleared means it reported having no parental set, so the rules are still on their
        // way.
        bool cleared;
        GuardianPropagation expected;
    };
    const Case cases[] = {
        {"same id, same version", AppliedParentalView{"p1", 7}, false, GuardianPropagation::applied},
        {"same id, newer version", AppliedParentalView{"p1", 8}, false, GuardianPropagation::applied},
        {"same id, older version", AppliedParentalView{"p1", 6}, false, GuardianPropagation::pending},
        {"another set", AppliedParentalView{"p2", 7}, false, GuardianPropagation::pending},
        {"nothing reported", std::nullopt, false, GuardianPropagation::notReported},
        {"reported as none", std::nullopt, true, GuardianPropagation::pending},
    };
    for (const Case& c : cases) {
        DeviceView device = childDevice("d1", "Moto G");
        device.appliedParental = c.applied;
        device.parentalCleared = c.cleared;
        // Compared as text, so a failure prints the names of the verdicts.
        EXPECT_EQ(guardian::toString(guardian::guardianPropagationOf(device, document)),
                  guardian::toString(c.expected))
            << c.name;
    }
}

// A child's Windows computer tells the family what it enforces through its
// service's own heartbeat: the verdict is read from the device row that heartbeat
// leaves (its state object as the service builds it, its version column).
TEST(GuardianPropagationOf, ReadsTheHeartbeatAChildsServiceSends) {
    const RuleSetDocument document = makeDocument(QStringLiteral("p1"), 7);
    // The id goes in as raw JSON, so the caller supplies the quotes: "\"p1\"" becomes a string,
    // while "null" becomes JSON null, the form of a service that holds no document.
    const auto heartbeat = [](const char* rulesetId) {
        return QStringLiteral(R"({"state":"active","reasons":[],"reported_at":"2026-03-02T10:00:00Z",)"
                              R"("service":{"version":"0.2.1","uptime_seconds":42,"wfp_filter_count":3,)"
                              R"("dns_proxy_running":true,"ruleset_id":%1,"counters":{"dns_queries":5}}})")
            .arg(QString::fromLatin1(rulesetId));
    };
    struct Case {
        const char* name;
        QString state;
        // The version is a column of the row and not part of the heartbeat's JSON, so the verdict
        // needs both to agree.
        std::optional<std::int64_t> version;
        GuardianPropagation expected;
    };
    // The last two rows differ in the state object alone: a heartbeat with a null id is a report
    // of "none" and gives pending, an empty object is no report and gives notReported.
    const Case cases[] = {
        {"the set at its version", heartbeat("\"p1\""), 7, GuardianPropagation::applied},
        {"the set at an older version", heartbeat("\"p1\""), 6, GuardianPropagation::pending},
        {"another set", heartbeat("\"p2\""), 7, GuardianPropagation::pending},
        {"no document at all", heartbeat("null"), std::nullopt, GuardianPropagation::pending},
        {"no heartbeat yet", QStringLiteral("{}"), std::nullopt, GuardianPropagation::notReported},
    };
    for (const Case& c : cases) {
        CachedDevice row;
        row.id = QStringLiteral("d1");
        row.name = QStringLiteral("PC da Bia");
        row.platform = QStringLiteral("windows");
        row.enforcementStateJson = c.state;
        row.activeRuleSetVersion = c.version;
        // Goes through the repository's own conversion, so the test covers the path from stored
        // row to device view to verdict.
        const DeviceView device = CachedFamilyRepository::toDeviceView(row);
        EXPECT_EQ(guardian::toString(guardian::guardianPropagationOf(device, document)),
                  guardian::toString(c.expected))
            << c.name;
    }
}

// This computer counts its own edits (11 here); the child reports the version
// the backend served it. Once the served version is known, that is the measure.
TEST(GuardianPropagationOf, MeasuresTheReportByTheVersionTheBackendServes) {
    // Set against 11, a report of version 2 looks far behind. With 2 as the served version the
    // same report is up to date, and without one the verdict falls back to 11 and stays pending.
    const RuleSetDocument document = makeDocument(QStringLiteral("p1"), 11);
    const struct {
        const char* name;
        AppliedParentalView applied;
        std::optional<std::int64_t> served;
        GuardianPropagation expected;
    } cases[] = {
        {"the served version applied", AppliedParentalView{"p1", 2}, 2, GuardianPropagation::applied},
        {"a later one applied", AppliedParentalView{"p1", 3}, 2, GuardianPropagation::applied},
        {"an older one applied", AppliedParentalView{"p1", 2}, 3, GuardianPropagation::pending},
        {"another set", AppliedParentalView{"p2", 2}, 2, GuardianPropagation::pending},
        {"served version not known", AppliedParentalView{"p1", 2}, std::nullopt, GuardianPropagation::pending},
    };
    for (const auto& c : cases) {
        DeviceView device = childDevice("d1", "PC da Bia", RulePlatform::windows);
        device.appliedParental = c.applied;
        // The third argument replaces the document's own version in the comparison; the set id
        // must still match.
        EXPECT_EQ(guardian::toString(guardian::guardianPropagationOf(device, document, c.served)),
                  guardian::toString(c.expected))
            << c.name;
    }
}

// --- target lookup ----------------------------------------------------------------

struct Stores {
    QMap<QString, QString> stored;      // id -> mode, already here
    QMap<QString, QString> fetchable;   // id -> mode, stored once fetched
    // Ids in the order the lookup asked for them, so a test can check what was fetched and where
    // the search stopped.
    QStringList ensured;

    // Builds the two functions the lookup needs. The first makes a set available: a fetchable one
    // is moved into `stored`, which is why it can be fetched just once, and the result says
    // whether the set is here now. The second reads a mode from `stored` alone, so it finds a
    // fetched set only after the first has run. Both keep a pointer to this object, which must
    // outlive the lookup.
    guardian::GuardianTargetStores make() {
        return {[this](QString id) -> QCoro::Task<bool> {
                    ensured << id;
                    if (fetchable.contains(id)) stored.insert(id, fetchable.take(id));
                    const bool here = stored.contains(id);
                    co_return here;
                },
                [this](QString id) -> QCoro::Task<std::optional<QString>> {
                    std::optional<QString> mode;
                    if (stored.contains(id)) mode = stored.value(id);
                    co_return mode;
                }};
    }
};

// Folds the three possible endings into one string for the table below: the target's text, "none"
// when no parental set is assigned, or "unavailable" with the id of the set that could not be
// fetched.
QString lookUp(Stores& stores, guardian::GuardianParentalAssignment assignment) {
    try {
        const auto target = await(guardian::guardianBlockingTarget(assignment, RulePlatform::android, stores.make()));
        return target ? target->toString() : QStringLiteral("none");
    } catch (const GuardianRuleSetUnavailable& error) {
        return QStringLiteral("unavailable ") + error.ruleSetId();
    }
}

// An assignment may name the parental set directly or list ids whose mode still has to be found
// out. Those are taken as a, then b, although b is listed first, so the outcome does not follow
// the list's order. The search ends at the first set that cannot be fetched: in the fourth row b
// would have been parental, but a fails first and b is not asked for.
TEST(GuardianBlockingTarget, PicksTheParentalSetFetchingWhatIsNotHere) {
    struct Case {
        const char* name;
        QMap<QString, QString> stored;
        QMap<QString, QString> fetchable;
        guardian::GuardianParentalAssignment assignment;
        QString expected;
        QStringList ensured;
    };
    const QString parental = QStringLiteral("parental");
    const QString personal = QStringLiteral("personal");
    const Case cases[] = {
        {"a stored parental set", {{"p", parental}}, {}, {QStringLiteral("p"), {}},
         "RuleSetTarget.authored(p, devicePlatform: RulePlatform.android)", {"p"}},
        {"only personal sets assigned", {{"x", personal}}, {}, {std::nullopt, {}}, "none", {}},
        {"b parental, a personal: a is looked at first", {}, {{"a", personal}, {"b", parental}},
         {std::nullopt, {"b", "a"}}, "RuleSetTarget.authored(b, devicePlatform: RulePlatform.android)", {"a", "b"}},
        {"an unfetchable set fails even before a parental one", {}, {{"b", parental}},
         {std::nullopt, {"b", "a"}}, "unavailable a", {"a"}},
        {"fetched but personal", {}, {{"a", personal}}, {std::nullopt, {"a"}}, "none", {"a"}},
        {"the parental set is gone", {}, {}, {QStringLiteral("p"), {}}, "unavailable p", {"p"}},
    };
    for (const Case& c : cases) {
        // A fresh set of stores per row, since fetching changes them.
        Stores stores{c.stored, c.fetchable, {}};
        EXPECT_EQ(lookUp(stores, c.assignment), c.expected) << c.name;
        EXPECT_EQ(stores.ensured, c.ensured) << c.name;
    }
}

// Zero has a wording of its own, not "0 rules", and one takes the singular in both languages.
TEST(GuardianRuleCount, NamesNoneOneAndMany) {
    const l10n::AppLocalizationsEn en;
    const l10n::AppLocalizationsPt pt;
    EXPECT_EQ(guardian::guardianRuleCountText(en, 0), "no rules");
    EXPECT_EQ(guardian::guardianRuleCountText(en, 1), "1 rule");
    EXPECT_EQ(guardian::guardianRuleCountText(en, 3), "3 rules");
    EXPECT_EQ(guardian::guardianRuleCountText(pt, 0), "sem regras");
    EXPECT_EQ(guardian::guardianRuleCountText(pt, 1), "1 regra");
}

// --- screens over a local database ------------------------------------------------

class QuietSync : public RuleSetSyncService {
public:
    // Neither call does anything, so an edit made through the repositories stays in the outbox,
    // where queued() can count it.
    QCoro::Task<void> applyFromLocal(bool) override { co_return; }
    QCoro::Task<void> syncNow(QString) override { co_return; }
};

// Plays this computer's programs, game.exe and notes.exe. The guardian tests rely on them being
// different from the child's apps, so that a list taken from the wrong device shows at once.
class AppsAdapter : public kid_test::FakeKidAdapter {
public:
    // Makes the computer list no program, which is when the screens turn to typed names.
    bool none = false;
    // This computer blocks sites and categories (a personal device's tabs).
    bool blocksSites = false;
    // Reports the defaults apart from the two capabilities the flag controls, which stay off
    // unless a fixture turns them on.
    QCoro::Task<Capabilities> capabilities() override {
        Capabilities caps;
        caps.canBlockDomains = caps.canBlockCategories = blocksSites;
        co_return caps;
    }
    QCoro::Task<std::vector<InstalledApp>> listInstalledApps() override {
        if (none) co_return std::vector<InstalledApp>{};
        co_return std::vector<InstalledApp>{{"game.exe", "Game"}, {"notes.exe", "Notes"}};
    }
};

// A guardian's Windows computer for the screen tests: a memory database, a sync that does nothing,
// and providers replaced to match. Derived fixtures choose the catalog by setting `manifest` and
// `catalogTimeout` before they call this SetUp, store a set with storeParental() or
// seedAndroidChild(), and publish the family before they host a screen.
class GuardianBlockingWorld : public ScreenHost {
protected:
    // Ana's Android phone (d1) with her parental set (one quota), its apps read from `apps`.
    void seedAndroidChild(std::shared_ptr<SupervisionRepository> apps) {
        // Must come before a port is made, so the child's app list is read from the given source.
        world.scope.override(supervisionRepositoryProvider, std::move(apps));
        Quota quota;
        // The quota names a system app that has no use today. That is what keeps com.android.phone
        // in the child's list, and its 90 minutes appear as "1h 30m limit".
        quota.id = QStringLiteral("q1");
        quota.target = AppTarget{RulePlatform::android, QStringLiteral("com.android.phone"), std::nullopt};
        quota.minutesPerDay = 90;
        RuleSetDocument document = makeDocument(QStringLiteral("p1"), 2);
        document.mode = RuleSetMode::parental;
        document.schemaVersion = 2;
        document.parentalPin = ParentalPin{QStringLiteral("$argon2id$v=19$m=65536,t=3,p=1$c2FsdA$aGFzaA"), true, std::nullopt};
        document.quotas = {quota};
        await(database->upsertRuleSet(document));
        // The assignment is what connects the device to the set; without this row d1 would show as
        // having no rules.
        await(database->run([](Connection& c) {
            c.execute("INSERT INTO cached_assignments (device_id, rule_set_id, assigned_at) VALUES ('d1', 'p1', 1)", {});
        }));
        // Published last, when the set and its assignment can already be found.
        world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    }
    void SetUp() override {
        database = std::shared_ptr<AppDatabase>(AppDatabase::memory());
        // The same ids appear in the backend's family_members row of the push test, so this
        // computer is recognised there as that guardian.
        await(database->putSetting(QStringLiteral("family.id"), QStringLiteral("f1")));
        await(database->putSetting(QStringLiteral("member.id"), QStringLiteral("guardian")));
        auto sync = std::make_shared<QuietSync>();
        auto own = std::make_shared<LocalRuleSetRepository>(*database, sync);
        // The replacements go in before makeBlockingServices() below, which builds on this scope.
        world.scope.override(appDatabaseProvider, database);
        world.scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(
                                                              std::make_shared<LocalRuleSetRepositories>(*database, sync, own)));
        world.scope.override(enforcementAdapterProvider, std::shared_ptr<EnforcementAdapter>(adapter));
        // This computer is a Windows one whatever the child's device is; tests with an Android
        // child depend on the two being told apart.
        world.scope.override(currentPlatformProvider, RulePlatform::windows);
        world.scope.override(localTimezoneProvider, QStringLiteral("America/Sao_Paulo"));
        // The address and timeout are copied into the service here, so a derived fixture that
        // changes the members later has no effect on it.
        BlocklistServiceSettings settings;
        settings.storageDirectory = [this] { return dir.path(); };
        settings.manifestAddress = manifest;
        settings.responseTimeout = catalogTimeout;
        blocklists = std::make_shared<BlocklistService>(*database, *adapter, settings);
        world.scope.override(blocklistServiceProvider, blocklists);
        services = makeBlockingServices(world.scope);
    }

    // A save still on its way ends before the database it writes goes.
    void TearDown() override {
        ScreenHost::TearDown();
        // Settling the database drains its queue, and the short wait runs the event loop, where a
        // finished step may start the next write. The two are repeated so that a chain of such
        // steps can end.
        for (int i = 0; i < 5; ++i) {
            murvello::testing::settle(*database);
            QTest::qWait(20);
        }
    }

    // Stores a parental set and assigns it to the device. It writes to the database directly and
    // not through a repository, so this preparation is not an edit by the guardian.
    void storeParental(const QString& id, std::int64_t version, std::vector<Rule> rules, const QString& deviceId) {
        RuleSetDocument document = makeDocument(id, version, std::move(rules));
        document.mode = RuleSetMode::parental;
        document.parentalPin = ParentalPin{QStringLiteral("$argon2id$v=19$m=65536,t=3,p=1$c2FsdA$aGFzaA"), true, std::nullopt};
        await(database->upsertRuleSet(document));
        await(database->run([id, deviceId](Connection& c) {
            c.execute("INSERT INTO cached_assignments (device_id, rule_set_id, assigned_at) VALUES (?, ?, 1)",
                      sqlArgs(deviceId, id));
        }));
    }

    // Counts the outbox. The row mapper returns a dummy 0, because just the number of rows
    // matters.
    int queued() {
        return await(database->run([](Connection& c) {
            return static_cast<int>(c.select("SELECT * FROM pending_mutations", {}, [](const ResultRow&) { return 0; })
                                        .size());
        }));
    }

    GuardianWorld world;
    // The block-list catalog; none by default.
    QUrl manifest;
    // No test here studies the catalog's stall timer: it is longer than any
    // wait, so it cannot fire before a slow but answering server.
    std::chrono::milliseconds catalogTimeout{2 * kPatience};
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<AppsAdapter> adapter = std::make_shared<AppsAdapter>();
    std::shared_ptr<BlocklistService> blocklists;
    // The last member, so it is destroyed before the database, adapter and list service declared
    // above it.
    std::unique_ptr<BlockingServices> services;
};

// Takes the device's last report, or nullopt for a device that has not reported a set.
DeviceView windowsChild(std::optional<AppliedParentalView> applied) {
    DeviceView device = childDevice("d1", "Ana's PC", RulePlatform::windows);
    device.appliedParental = std::move(applied);
    return device;
}

class GuardianBlockingTab : public GuardianBlockingWorld {
protected:
    // Port and services are set on the root item before it is shown. The wait ends in one of the
    // two states with a device to show, the editor or the no-rules page; a failed load does
    // neither, so the test stops and prints the state it hangs in.
    void open() {
        port = world.port();
        hostQml("GuardianBlockingScreen {}", 420, 900);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        showHosted();
        ASSERT_TRUE(waitUntil([&] { return vm()->state() == Blocking::Editor || vm()->state() == Blocking::NoRules; }))
            << enumKey(vm()->state());
        settle();
    }
    // Read from the root item on demand, since the screen creates its own view model; valid once a
    // screen is hosted.
    guardian::GuardianBlockingViewModel* vm() {
        return view.rootObject()->property("viewModel").value<guardian::GuardianBlockingViewModel*>();
    }
    // Owned here because the screen receives a plain pointer.
    std::unique_ptr<guardian::GuardianPort> port;
};

// Follows one set through a report at its version, a report behind it and an edit. The stored
// version is 3, so a report of 3 reads as applied and a report of 2 as not yet arrived.
TEST_F(GuardianBlockingTab, ShowsWhetherTheSetReachedTheDeviceAndPushesAnAddedSite) {
    storeParental("p1", 3, {makeRule("r1", "*.games.example")}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 3})})});
    open();
    EXPECT_EQ(item("guardianBlockingRulePill")->property("label").toString(), "1 rule");
    EXPECT_EQ(text(item("guardianBlockingPropagationText")), "Applied on Ana's device");
    EXPECT_EQ(text(item("guardian-blocking-subtitle")), "Ana's device");
    EXPECT_EQ(text(item("appsEditorNote")),
              "The computer doesn't send its list of programs. Block by executable name, like game.exe.");

    // The same child with an older report: the text has to follow the family's stream without the
    // screen being opened again.
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 2})})});
    settle();
    EXPECT_EQ(text(item("guardianBlockingPropagationText")),
              "Hasn't reached Ana's device yet; applies when the app opens there");

    // Sites tab: the address goes into the child's set and into the outbox.
    const int before = queued();
    // Tab 0 holds the apps, tab 1 the sites and tab 2 the modes.
    view.rootObject()->setProperty("selectedTab", 1);
    settle();
    item("blockingAddressField")->setProperty("text", QStringLiteral("videos.example"));
    tap(item("blockingAddButton"));
    // The message's serial number rises when a message is posted, so it marks the end of the save
    // better than the text, which could be left from before.
    ASSERT_TRUE(waitUntil([&] { return services->messenger()->serial() > 0; }));
    EXPECT_EQ(services->messenger()->text(), "Saved. Applies on Ana's device once it gets there.");
    // Lets the remaining writes end before the outbox is counted and the set is read back.
    murvello::testing::settle(*database);
    EXPECT_GT(queued(), before);
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->rules.size(), 2u);
    EXPECT_EQ(item("guardianBlockingRulePill")->property("label").toString(), "2 rules");
    // Breath opens this device only: the child's rows hand no rule to a spend button.
    for (const char* host : {"games.example", "videos.example"}) {
        // Rows are named by the bare host, so the stored pattern *.games.example is found as
        // games.example. Both the old and the new row are checked.
        QQuickItem* spend = findItem(item(QStringLiteral("blockingAddress_") + host), QStringLiteral("addressSpend_") + host);
        ASSERT_NE(spend, nullptr) << host;
        EXPECT_TRUE(spend->property("rule").toMap().isEmpty()) << host;
        EXPECT_FALSE(spend->isVisible()) << host;
    }
    // This device's own set is untouched.
    EXPECT_FALSE(await(database->ruleSetById(QStringLiteral("own"))).has_value());
}

// This computer counts its own edits of the set (11); the child reports the
// version the backend served it (2). The tab measures the report by the served
// version, reads it again at each report, and after an edit here says the
// rules have not reached the device until it reports again.
TEST_F(GuardianBlockingTab, MeasuresTheChildsReportByTheServedVersion) {
    storeParental("p1", 11, {makeRule("r1", "*.games.example")}, "d1");
    // Set before the family is published, so the first look at the device already finds 2 as the
    // served version.
    world.family->served = 2;
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 2})})});
    open();
    const auto propagation = [&] { return text(item("guardianBlockingPropagationText")); };
    // Polled, because the served version is read separately. Until it is known, the report of 2 is
    // held against 11 and looks pending.
    EXPECT_TRUE(waitUntil([&] { return propagation() == "Applied on Ana's device"; })) << propagation().toStdString();

    view.rootObject()->setProperty("selectedTab", 1);
    settle();
    item("blockingAddressField")->setProperty("text", QStringLiteral("videos.example"));
    tap(item("blockingAddButton"));
    // The child's report still says 2 and has not changed; it is the edit made here that turns the
    // text back.
    EXPECT_TRUE(waitUntil([&] { return propagation().startsWith("Hasn't reached Ana's device yet"); }))
        << propagation().toStdString();

    // The child's next report, with the edit served and applied.
    world.family->served = 3;
    DeviceView reported = windowsChild(AppliedParentalView{"p1", 3});
    // A later heartbeat makes this a new report, which is what prompts the tab to read the served
    // version again: 3 is served, 3 is applied.
    reported.lastHeartbeatAt = reported.lastHeartbeatAt->addSecs(30);
    world.family->setMembers({child("m1", "Ana", {reported})});
    EXPECT_TRUE(waitUntil([&] { return propagation() == "Applied on Ana's device"; })) << propagation().toStdString();
}

// The same edit, then a sync cycle of this computer against the stand-in
// backend: the site reaches the backend's rules as the child's device reads them.
class GuardianBlockingPush : public GuardianBlockingTab {
protected:
    // Adds a cloud side to the tab's local world: the tables the push writes to, a scripted reply
    // for the device's registration, and a user whose family_members row carries the same f1 and
    // guardian ids as the local settings.
    void SetUp() override {
        GuardianBlockingTab::SetUp();
        ASSERT_TRUE(server.start());
        sync_test::serveQuietFamily(server);
        for (const char* table : {"rules", "rule_set_modes", "rule_set_quotas"})
            server.setTable(table);
        server.setTable("profiles");
        server.scriptNext("POST", "/rest/v1/devices", local_backend::HttpResponse::json(201, R"([{"id":"dev-1"}])"));
        const QString guardianId = server.addUser("guardian@example.com", "secret123");
        // Links the account to the member, so that the signed-in user is an active guardian of the
        // family.
        server.setTable("family_members", json::array({{{"id", "guardian"}, {"family_id", "f1"},
                                                        {"user_id", guardianId.toStdString()}, {"status", "active"}}}));
        // The session lives in a memory store, so nothing reaches the machine's own secret
        // storage.
        client = std::make_shared<backend::BackendClient>(configFor(server), std::make_shared<platform::MemorySecretStore>());
        auth = std::make_shared<AuthService>(backend::BackendRuntime::cloud(client), *database);
    }
    void TearDown() override {
        // Ends the service before the base lets go of the database it works on. It is null when a
        // test stopped before pushNow().
        if (sync) sync_test::windDown(*sync);
        GuardianBlockingTab::TearDown();
    }
    // Signs in and runs one cycle of this computer's sync service.
    void pushNow() {
        // The cycle runs as the signed-in guardian, so the sign-in has to be complete before the
        // service is started.
        await(auth->signIn("guardian@example.com", "secret123"));
        SyncServiceSetup setup;
        // A plain pointer: the fixture keeps the database alive for the service.
        setup.database = database.get();
        setup.adapter = adapter;
        setup.runtime = backend::BackendRuntime::cloud(client);
        setup.auth = auth;
        setup.secrets = std::make_shared<platform::MemorySecretStore>();
        setup.hostName = [] { return QStringLiteral("guardian-pc"); };
        sync = std::make_shared<SyncService>(setup);
        await(sync->syncNow(QStringLiteral("polling")));
    }

    local_backend::BackendServer server;
    std::shared_ptr<backend::BackendClient> client;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<SyncService> sync;
};

// Takes one added site the whole way: typed in the tab, saved in the child's set, queued, then
// written to the backend by a sync cycle. The id noted before the push must come back as
// external_id, which ties the backend's row to the local rule.
TEST_F(GuardianBlockingPush, ASiteAddedForTheChildReachesTheBackendsRules) {
    storeParental("p1", 3, {makeRule("r1", "*.games.example")}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 3})})});
    open();
    view.rootObject()->setProperty("selectedTab", 1);
    settle();
    item("blockingAddressField")->setProperty("text", QStringLiteral("videos.example"));
    tap(item("blockingAddButton"));
    ASSERT_TRUE(waitUntil([&] { return services->messenger()->serial() > 0; }));
    murvello::testing::settle(*database);
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    ASSERT_EQ(stored->rules.size(), 2u);
    const QString added = stored->rules.back().id;

    pushNow();
    // An empty outbox shows that the queued edit was accepted and is not waiting for another try.
    EXPECT_TRUE(await(database->queuedMutations(100)).empty());
    const json rules = server.table("rules");
    // The local set has two rules but one arrives: r1 was put straight into the database, while
    // the added site went through the outbox.
    ASSERT_EQ(rules.size(), 1u) << rules.dump();
    EXPECT_EQ(rules[0].at("rule_set_id"), "p1");
    EXPECT_EQ(rules[0].at("external_id"), added.toStdString());
    EXPECT_EQ(rules[0].at("action"), "block");
    // The typed address videos.example is stored as a wildcard, so the rule covers its subdomains.
    EXPECT_EQ(rules[0].at("target"), (json{{"type", "domain"}, {"pattern", "*.videos.example"}}));
    EXPECT_TRUE(rules[0]["deleted_at"].is_null());
}

// The child's categories come from the catalog: a catalog that answers with
// an error is the server's fault, one that does not answer the connection's.
class GuardianBlockingCatalog : public GuardianBlockingTab {
protected:
    // The catalog's address has to be settled before the tab's SetUp, which hands it to the
    // block-list service. The server listens in both variants; in the refusing one the port in the
    // address is replaced, so the same path leads to a closed door.
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        manifest = server.url(QStringLiteral("/catalog/manifest.json"));
        if (!answers) {
            // A port held without listening: a connection to it is refused,
            // and no other program on a busy machine can take it up meanwhile
            // (a port let go can be handed to the next one that asks).
            refusing = ::socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(refusing, 0);
            // Zeroed, so the port is 0 and the system picks a free one; getsockname() then tells
            // which. The address is the loopback one, in network byte order as the socket calls
            // expect.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            socklen_t length = sizeof address;
            ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
            // Converted back from network byte order; only the port of the address changes.
            manifest.setPort(ntohs(address.sin_port));
        }
        GuardianBlockingTab::SetUp();
    }
    // Closed in the destructor, after TearDown has run, so the port stays taken as long as the
    // screen might still ask for it.
    ~GuardianBlockingCatalog() override {
        if (refusing >= 0) ::close(refusing);
    }
    // Opens the Sites tab and returns the explanation shown for the categories. If no failure
    // appears it returns a marker text, so the caller's comparison fails with something readable.
    QString categoriesFailure() {
        storeParental("p1", 3, {makeRule("r1", "*.games.example")}, "d1");
        world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 3})})});
        open();
        view.rootObject()->setProperty("selectedTab", 1);
        QQuickItem* failure = nullptr;
        // The item is looked up again at every poll, as it may not exist yet when the tab is
        // switched.
        if (!waitUntil([&] {
                failure = item("blockingCategoriesFailed");
                return failure && failure->isVisible();
            }))
            return QStringLiteral("(no failure shown)");
        return text(findItem(failure, QStringLiteral("loadFailureBody")));
    }
    local_backend::HttpServer server;
    // Read in SetUp, so a variant has to decide it in its constructor.
    bool answers = true;
    int refusing = -1;
};
class GuardianBlockingNoCatalog : public GuardianBlockingCatalog {
protected:
    GuardianBlockingNoCatalog() { answers = false; }
};

// The fault is set before the tab opens. The server does answer, with an error, so the advice is
// to try later and not to check the connection.
TEST_F(GuardianBlockingCatalog, AnErrorAnswerIsTheServersFault) {
    server.setFault("GET", QStringLiteral("/catalog/manifest.json"), local_backend::HttpFault::ServerError);
    EXPECT_EQ(categoriesFailure(),
              "The server couldn't do this right now. Try again later. Everything already set up keeps working.");
}

// Here the connection itself is refused and no HTTP status exists, which leads to the other text.
TEST_F(GuardianBlockingNoCatalog, NoAnswerIsTheConnectionsFault) {
    EXPECT_EQ(categoriesFailure(), "Check your connection and try again. Everything already set up keeps working.");
}

// This device's Sites tab with no list installed and a catalog that cannot be
// read says why, in the interface's language.
class PersonalSitesCatalog : public GuardianBlockingWorld {
protected:
    // Address, timeout and capability are set before the base SetUp builds the service on them.
    // The route can follow, as nothing is asked of the catalog until a pane is hosted.
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        manifest = server.url(QStringLiteral("/catalog/manifest.json"));
        // Only the stalled catalog's test studies the stall timer; elsewhere
        // it cannot fire before a slow but answering server.
        catalogTimeout = stallTimeout;
        // Without it this computer reports that it cannot block sites or categories, and the pane
        // under test has no categories to explain.
        adapter->blocksSites = true;
        GuardianBlockingWorld::SetUp();
        server.route("GET", "/catalog/manifest.json",
                     [this](const local_backend::HttpRequest&) { return local_backend::HttpResponse::json(200, body); });
    }
    // Uses the personal subject, so the pane edits this device's own set and not a child's.
    void hostPane() {
        hostQml("BlockingSitesPane {}", 420, 900);
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        view.rootObject()->setProperty("subject", QVariant::fromValue<QObject*>(services->personalSubject()));
        showHosted();
    }
    // The catalog read again after `arrange`, and the empty categories' reason.
    void expectReason(const char* what, const std::function<void()>& arrange, const char* reason) {
        // Clears what an earlier case arranged, so faults and bodies do not add up across the
        // table.
        server.clearFaults();
        body = "{\"categories\":[]}";
        arrange();
        // Drops the result already read; without it the pane would go on showing the previous
        // case's failure.
        world.scope.read(blocklistCatalogProvider)->invalidate();
        const QString expected = QStringLiteral("Couldn't fetch the category catalog right now: ") +
                                 QString::fromUtf8(reason) +
                                 QStringLiteral(". Lists already downloaded keep working. Category blocking stays off "
                                                "until a list arrives; apps and addresses you added by hand keep working.");
        QQuickItem* empty = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            empty = findItem(view.rootObject(), QStringLiteral("blockingCategoriesEmpty"));
            // Waits for the exact message and not merely a visible item, since the previous reason
            // may still be on screen while the new read runs.
            return empty && empty->isVisible() && empty->property("message").toString() == expected;
        }, "the empty categories with the catalog's failure"))
            << what << ": " << (empty ? empty->property("message").toString().toStdString() : "(none)");
        if (empty) {
            EXPECT_EQ(empty->property("title").toString(), "The lists didn't download") << what;
        }
    }
    local_backend::HttpServer server;
    QByteArray body = "{\"categories\":[]}";
    // Shorter than the base's default of twice kPatience. A derived constructor may change it,
    // because SetUp passes it on later.
    std::chrono::milliseconds stallTimeout = kPatience;
};

// Three ways to fail on one hosted pane: an HTTP error, valid JSON of the wrong shape (an array
// where an object is expected), and a field of the wrong type (version is the number 3, not text).
// The last reason carries the inner error as it was thrown, in Portuguese, inside the English
// sentence.
TEST_F(PersonalSitesCatalog, TheEmptyCategoriesSayWhyTheCatalogFailedInEnglish) {
    hostPane();
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* reason;
    } cases[] = {
        {"404", [&] { server.setFault("GET", QStringLiteral("/catalog/manifest.json"), local_backend::HttpFault::NotFound); },
         "the server answered HTTP 404"},
        {"array", [&] { body = "[1,2]"; }, "the catalog came in an unexpected format"},
        {"wrong type", [&] { body = R"({"categories":[{"name":"adult","version":3}]})"; },
         "unexpected failure (TypeError: o valor de \"version\" no catálogo não é texto)"},
    };
    for (const auto& c : cases) expectReason(c.what, c.arrange, c.reason);
}

// A catalog that never answers: the stall timer is what this studies, so it is
// short here.
class PersonalSitesStalledCatalog : public PersonalSitesCatalog {
protected:
    // The constructor runs before SetUp, in time for the service to be built with 300 ms.
    PersonalSitesStalledCatalog() { stallTimeout = std::chrono::milliseconds(300); }
};

// The server accepts the request and sends nothing, so it is the timer that ends the read. The
// reason names the server's slowness and not a lost connection.
TEST_F(PersonalSitesStalledCatalog, TheEmptyCategoriesSayTheServerTookTooLong) {
    hostPane();
    expectReason("stalled",
                 [&] { server.setFault("GET", QStringLiteral("/catalog/manifest.json"), local_backend::HttpFault::Stall); },
                 "the server took too long to answer");
}

using PersonalSitesCatalogPictures = PersonalSitesCatalog;

// The alias above gives the pictures a suite name of their own over the same fixture. The fault is
// set before the pane is hosted, so the first read fails and no invalidation is needed.
TEST_F(PersonalSitesCatalogPictures, ACatalogThatAnswered404InBothLanguages) {
    server.setFault("GET", QStringLiteral("/catalog/manifest.json"), local_backend::HttpFault::NotFound);
    hostQml("BlockingSitesPane {}", 420, 700);
    view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
    view.rootObject()->setProperty("subject", QVariant::fromValue<QObject*>(services->personalSubject()));
    showHosted();
    QQuickItem* empty = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        empty = findItem(view.rootObject(), QStringLiteral("blockingCategoriesEmpty"));
        return empty && empty->isVisible() && empty->property("title").toString() == "The lists didn't download";
    }));
    // The failure is not read again: the item already on screen has to put the same reason into
    // the new language.
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(empty->property("message").toString(),
              QStringLiteral("Não foi possível buscar o catálogo de categorias agora: o servidor respondeu HTTP 404 ao "
                             "baixar. As listas já baixadas continuam valendo. O bloqueio por categoria fica desligado "
                             "até uma lista chegar; os aplicativos e endereços que você adicionou à mão continuam "
                             "valendo."));
    setLocale(QStringLiteral("en"));
    renderBoth(QStringLiteral("blocklist-sites-catalog-failed"));
}

// Separates two cases that look alike. An assigned set without rules still opens the editor and
// counts "no rules"; a device without a set, like d2 here, gets the page that offers to choose
// another.
TEST_F(GuardianBlockingTab, AnEmptySetSaysNoRulesAndNoSetOffersTheDevice) {
    storeParental("p1", 1, {}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(std::nullopt),
                                                  childDevice("d2", "Moto G")})});
    open();
    EXPECT_EQ(item("guardianBlockingRulePill")->property("label").toString(), "no rules");
    EXPECT_EQ(text(item("guardianBlockingPropagationText")), "Ana's device hasn't reported which rules it applied yet");
    // With two devices the subtitle adds the device's name, which a single one does not need.
    EXPECT_EQ(text(item("guardian-blocking-subtitle")), "Ana's device · Ana's PC");
    port->selection().select("d2");
    ASSERT_TRUE(waitUntil([&] { return vm()->state() == Blocking::NoRules; }));
    settle();
    EXPECT_TRUE(item("guardianBlockingNoRules")->isVisible());
    // The pill remains in the item tree and is merely hidden, so it can still be found.
    EXPECT_FALSE(findItem(view.rootObject(), "guardianBlockingRulePill")->isVisible());
}

// Loads of a set fail while `failing` holds; no change arrives by its stream,
// so a document is shown only once a load works.
class FlakyRuleSet : public RuleSetRepository {
public:
    // The flag is shared and not copied, so a change made by the test reaches repositories that
    // were handed out earlier.
    FlakyRuleSet(std::shared_ptr<RuleSetRepository> inner, std::shared_ptr<bool> failing)
        : inner_(std::move(inner)), failing_(std::move(failing)) {}
    // Checks the flag at each load, so the same repository fails now and works after the flag is
    // cleared.
    QCoro::Task<RuleSetDocument> load() override {
        if (*failing_) throw std::runtime_error("disk busy");
        auto loading = inner_->load();
        co_return co_await std::move(loading);
    }
    // An empty stream: no update can rescue a failed load, which leaves the retry as the way to
    // get the document.
    Stream<RuleSetDocument> watch() override { return {}; }
    QCoro::Task<void> save(RuleSetDocument document) override { return inner_->save(std::move(document)); }

private:
    std::shared_ptr<RuleSetRepository> inner_;
    std::shared_ptr<bool> failing_;
};

class FlakyRuleSets : public RuleSetRepositories {
public:
    // Wraps the real repositories and shares its one flag with every repository it hands out. The
    // flag starts as true, so loads fail until a test clears it.
    explicit FlakyRuleSets(std::shared_ptr<RuleSetRepositories> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget& target) override {
        return std::make_shared<FlakyRuleSet>(inner_->forTarget(target), failing);
    }
    std::shared_ptr<bool> failing = std::make_shared<bool>(true);

private:
    std::shared_ptr<RuleSetRepositories> inner_;
};

TEST_F(GuardianBlockingTab, TryAgainReadsASetWhoseDocumentFailedToLoad) {
    storeParental("p1", 1, {makeRule("r1", "*.games.example")}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 1})})});
    // Reads the real repositories from the scope first, then replaces them by the wrapper, so the
    // data stored above can be loaded once the failure ends.
    auto flaky = std::make_shared<FlakyRuleSets>(world.scope.read(ruleSetRepositoriesProvider));
    world.scope.override(ruleSetRepositoriesProvider, std::shared_ptr<RuleSetRepositories>(flaky));
    port = world.port();
    // Used without a screen, as just the model's states matter here. It is declared after the port
    // is made and so goes out of scope first.
    guardian::GuardianBlockingViewModel tab;
    tab.setServices(services.get());
    tab.setPort(port.get());
    ASSERT_TRUE(waitUntil([&] { return tab.state() == Blocking::DocumentFailed; })) << enumKey(tab.state());

    *flaky->failing = false;
    tab.retry();
    // Reaching the editor shows that retry() repeats the load itself; the rule count proves that
    // the real document came through.
    ASSERT_TRUE(waitUntil([&] { return tab.state() == Blocking::Editor; })) << enumKey(tab.state());
    EXPECT_EQ(tab.ruleCountText(), "1 rule");
}

// The child's device as the guardian sees it. Both settings are looked at on each read, so a test
// can change them and retry without opening the screen again.
class ChildApps : public FakeSupervision {
public:
    // The read fails (with that reason); the device has sent no list yet.
    std::optional<SupervisionUnavailableReason> fail;
    bool none = false;

    QCoro::Task<AppsToday> appsToday(QString) override {
        // Thrown inside the coroutine, so it surfaces where the caller awaits the read.
        if (fail) throw SupervisionUnavailable(*fail);
        AppsToday apps;
        if (!none) {
            // One app per case: a used one (840 seconds), an unused system app, an unused ordinary
            // app, and an unused system app that the seeded quota names. The order matters, as
            // tests check that lists keep it.
            apps.apps = {{"com.game", "Game", QStringLiteral("game"), false, 840},
                         {"com.android.settings", "Settings", std::nullopt, true, 0},
                         {"com.school", "School", std::nullopt, false, 0},
                         {"com.android.phone", "Phone", std::nullopt, true, 0}};
        }
        co_return apps;
    }
};

class GuardianAndroidApps : public GuardianBlockingTab {
protected:
    void SetUp() override {
        GuardianBlockingTab::SetUp();
        // After the base SetUp, since seeding writes to the database and replaces a provider in
        // its scope.
        seedAndroidChild(childApps);
    }
    std::shared_ptr<ChildApps> childApps = std::make_shared<ChildApps>();
};

// Four apps are sent and three are listed: the settings app is a system app, unused and named by
// no rule, so it is dropped, while the phone app stays because of its quota. Blocking one must
// write an Android app rule into the child's set.
TEST_F(GuardianAndroidApps, ListsTheChildsAppsAndBlocksOneInItsSet) {
    open();
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), "guardian-app-com.game") != nullptr; }));
    EXPECT_EQ(findItem(view.rootObject(), "guardian-app-com.android.settings"), nullptr) << "unused system app";
    EXPECT_NE(findItem(view.rootObject(), "guardian-app-com.android.phone"), nullptr) << "named by a quota";
    EXPECT_EQ(text(item("guardianAppsKicker")), "0 OF 3 BLOCKED");
    EXPECT_EQ(text(findItem(item("guardian-app-com.android.phone"), "guardianAppDetails")),
              "not used today · 1h 30m limit");
    tap(findItem(item("guardian-app-com.game"), "guardianAppSwitch"));
    // The count on screen and the message come from separate steps of the save, so each gets its
    // own wait.
    ASSERT_TRUE(waitUntil([&] { return text(item("guardianAppsKicker")) == "1 OF 3 BLOCKED"; }));
    ASSERT_TRUE(waitUntil([&] { return services->messenger()->serial() > 0; }));
    EXPECT_EQ(services->messenger()->text(), "Saved. Applies on Ana's device once it gets there.");
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    ASSERT_EQ(stored->rules.size(), 1u);
    const auto* app = std::get_if<AppTarget>(&stored->rules.front().target);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->identifier, "com.game");
    EXPECT_EQ(app->platform, RulePlatform::android);
    EXPECT_TRUE(text(findItem(item("guardian-app-com.game"), "guardianAppDetails")).startsWith("blocked · "));
    tap(item("guardian-app-com.school"));
    // Reached through the editor's properties, because a popup's content is not a child of the
    // root item and findItem() would miss it.
    auto* sheet = view.rootObject()->property("editor").value<QQuickItem*>()->property("androidAppsPane")
                      .value<QQuickItem*>()->property("sheet").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    EXPECT_EQ(text(popupItem(sheet, "guardianUsageNote")), "Ana's device measures usage through usage access.");
    QMetaObject::invokeMethod(sheet, "close");
    // Closing may be animated, so the test waits until the sheet is gone before it takes the
    // pictures.
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(findItem(item("guardian-app-com.android.phone"), "guardianAppDetails")),
              "sem uso hoje · limite de 1h 30min");
    render(QStringLiteral("guardian-blocking-android-apps-pt"));
    setLocale(QStringLiteral("en"));
    render(QStringLiteral("guardian-blocking-android-apps-en"));
}

// --- mode editor route -----------------------------------------------------------

class GuardianModeEditorRoute : public GuardianBlockingWorld {
protected:
    // Stands in for the router: the query reaches the screen as its routePage, as it would on a
    // real navigation. There is no wait for a state, since some tests expect the editor and others
    // the "gone" page.
    void open(QVariantMap query) {
        port = world.port();
        hostQml("GuardianModeEditorScreen {}", 420, 900);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        view.rootObject()->setProperty("routePage", QVariantMap{{"query", query}});
        showHosted();
        settle();
    }
    std::unique_ptr<guardian::GuardianPort> port;
};

// The query's "aparelho" names the device whose set is edited. The target's text shows both that
// p1 was found through d1's assignment and that the device's platform came along.
TEST_F(GuardianModeEditorRoute, OpensTheEditorForTheRoutesDeviceOrSaysTheModeIsGone) {
    storeParental("p1", 1, {}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(std::nullopt)})});
    open({{"aparelho", "d1"}});
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), "modeEditorScreen") != nullptr; }));
    auto* subject = view.rootObject()->property("viewModel").value<guardian::GuardianBlockingViewModel*>()->subject();
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(subject->subject()->target().toString(), "RuleSetTarget.authored(p1, devicePlatform: RulePlatform.windows)");
}

// No device in the query and no set stored: the screen must explain itself instead of opening an
// editor with nothing to edit.
TEST_F(GuardianModeEditorRoute, WithoutADeviceTheModeIsGone) {
    world.family->setMembers({child("m1", "Ana", {windowsChild(std::nullopt)})});
    open({});
    EXPECT_TRUE(item("guardianModeEditorMissing")->isVisible());
    EXPECT_EQ(item("guardianModeEditorMissing")->property("title").toString(), "This mode no longer exists");
}

// Without usage collection the seconds are absent and not 0, so a screen cannot present "not
// measured" as "not used". The phone app's 0 while collecting is a real measurement and is kept.
// An empty list is flagged as such whether or not usage is collected, so it can be told from a
// device without apps to show.
TEST(GuardianSubjectApps, TheChildsAppsInTheBackendsOrderWithUsageOnlyWhileCollecting) {
    AppsToday today;
    today.apps = {{"com.zebra", "Zebra", QStringLiteral("game"), false, 300},
                  {"com.android.phone", "Phone", std::nullopt, true, 0}};
    struct Case {
        const char* name;
        AppsToday apps;
        bool collecting;
        std::vector<std::optional<qint64>> seconds;
        bool inventoryEmpty;
    };
    for (const Case& c : {Case{"collecting", today, true, {300, 0}, false},
                          Case{"not collecting", today, false, {std::nullopt, std::nullopt}, false},
                          Case{"no list yet", AppsToday{}, true, {}, true}}) {
        const BlockingApps apps = guardian::blockingAppsOfChild(c.apps, c.collecting);
        EXPECT_EQ(apps.hasUsage, c.collecting) << c.name;
        EXPECT_EQ(apps.inventoryEmpty, c.inventoryEmpty) << c.name;
        // Has to stop the test here, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(apps.apps.size(), c.seconds.size()) << c.name;
        for (std::size_t i = 0; i < apps.apps.size(); ++i) {
            EXPECT_EQ(apps.apps[i].identifier, c.apps.apps[int(i)].package) << c.name;
            EXPECT_EQ(apps.apps[i].secondsToday, c.seconds[i]) << c.name;
        }
    }
    const BlockingApps apps = guardian::blockingAppsOfChild(today, true);
    // Category and system flag are carried over unchanged, for the rules that decide which apps a
    // list shows.
    EXPECT_EQ(apps.apps[0].category, std::optional<QString>(QStringLiteral("game")));
    EXPECT_TRUE(apps.apps[1].isSystem);
}

// The mode editor of an Android child's set: the apps come from the child's
// device, not from this computer.
class GuardianAndroidModeEditor : public GuardianModeEditorRoute {
protected:
    void SetUp() override {
        GuardianModeEditorRoute::SetUp();
        seedAndroidChild(childApps);
    }
    // Null until the screen has created its editor, so callers wait for it first.
    ModeEditorViewModel* editor() {
        auto* screen = view.rootObject()->property("editor").value<QQuickItem*>();
        return screen ? screen->property("viewModel").value<ModeEditorViewModel*>() : nullptr;
    }
    void openEditor() {
        open({{"aparelho", "d1"}});
        // Tall enough for the app list under the schedule form.
        view.resize(420, 1500);
        ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    }
    std::shared_ptr<ChildApps> childApps = std::make_shared<ChildApps>();
};

// The list must come from the child's device: the settings app is left out, the others keep the
// order they were sent in, and this computer's game.exe is absent. With a list at hand, the field
// for typed names and the "not arrived" notice are both hidden.
TEST_F(GuardianAndroidModeEditor, ListsTheChildsAppsAndSavesTheTickedOneInTheMode) {
    openEditor();
    ASSERT_TRUE(waitUntil([&] { return editor()->appOptions()->rowCount() > 0; }));
    settle();
    EXPECT_EQ(list_rows::columnOf(editor()->appOptions(), "identifier"),
              (QVariantList{"com.game", "com.school", "com.android.phone"}));
    EXPECT_TRUE(item("modeApp_com.game")->isVisible());
    EXPECT_EQ(findItem(view.rootObject(), "modeApp_game.exe"), nullptr) << "this computer's app";
    EXPECT_FALSE(item("modeExecutableField")->isVisible());
    EXPECT_FALSE(item("modeAppsNotArrived")->isVisible());

    editor()->setName(QStringLiteral("Homework"));
    // A tick changes its own row: the other rows keep their delegates.
    QQuickItem* school = item("modeApp_com.school");
    // Starts recording before the tap, so it catches every change the tick causes in the model.
    list_rows::ChangeLog ticked(editor()->appOptions());
    tap(findItem(item("modeApp_com.game"), "modeAppCheck"));
    ASSERT_TRUE(waitUntil([&] { return findItem(item("modeApp_com.game"), "modeAppCheck")->property("value").toBool(); }));
    // Row 0 is com.game. One changed row and no reshaping mean the view keeps its delegates, which
    // the unchanged pointer to the school row confirms.
    EXPECT_EQ(ticked.changed, QList<int>{0});
    EXPECT_EQ(ticked.reshaped, 0);
    EXPECT_EQ(item("modeApp_com.school"), school);
    EXPECT_EQ(list_rows::columnOf(editor()->appOptions(), "selected"), (QVariantList{true, false, false}));
    tap(item("modeSave"));
    ASSERT_TRUE(waitUntil([&] { return services->messenger()->serial() > 0; }));
    EXPECT_EQ(services->messenger()->text(), "Saved. Applies on Ana's device once it gets there.");
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    ASSERT_EQ(stored->modes.size(), 1u);
    ASSERT_EQ(stored->rules.size(), 1u);
    const auto* app = std::get_if<AppTarget>(&stored->rules.front().target);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->platform, RulePlatform::android);
    EXPECT_EQ(app->identifier, "com.game");
    // The rule carries the mode's id; without it the app would be blocked at other times as well.
    EXPECT_EQ(stored->rules.front().modeId, std::optional<QString>(stored->modes.front().id));
}

// Walks one open editor through three answers: local mode, offline, then a successful read with an
// empty list. Each has its own notice, and the notice of the step before must be gone.
TEST_F(GuardianAndroidModeEditor, AFailedReadIsRetriedAndAListNotYetSentIsSaid) {
    // In local mode the guardian's notice says so; offline it offers a retry.
    childApps->fail = SupervisionUnavailableReason::localMode;
    // The failure is set before the editor opens, so its first read already fails.
    openEditor();
    ASSERT_TRUE(waitUntil([&] { return editor()->appsState() == ModeEditorViewModel::AppsState::AppsFailed; }));
    settle();
    EXPECT_TRUE(findItem(item("modeAppsFailed"), "guardianLocalModeCard")->isVisible());
    EXPECT_FALSE(item("modeAppsLoadFailed")->isVisible());

    childApps->fail = SupervisionUnavailableReason::offline;
    // Called on the model, as the local-mode card is on screen at this point; the retry button is
    // tapped further down, once the offline notice shows it.
    editor()->retryApps();
    ASSERT_TRUE(waitUntil([&] { return editor()->appsFailureKind() == ReadFailure::Kind::Retry; }));
    settle();
    EXPECT_FALSE(findItem(item("modeAppsFailed"), "guardianLocalModeCard")->isVisible());

    childApps->fail.reset();
    childApps->none = true;
    tap(findItem(item("modeAppsFailed"), "retryButton"));
    ASSERT_TRUE(waitUntil([&] { return editor()->appsState() == ModeEditorViewModel::AppsState::AppsList; }));
    settle();
    EXPECT_FALSE(item("modeAppsFailed")->isVisible());
    // An empty list from the child means that it has not been sent yet, so the text says when to
    // expect it, and the "no apps" notice stays hidden.
    EXPECT_TRUE(item("modeAppsNotArrived")->isVisible());
    EXPECT_EQ(item("modeAppsNotArrived")->property("body").toString(),
              "Ana's device sends its list of installed apps along with usage time, every 15 to 30 minutes when it "
              "has internet.");
    EXPECT_FALSE(item("modeNoApps")->isVisible());
}

// Adds nothing to the fixture; the separate name lets the pictures be run or left out on their
// own.
class GuardianAndroidModeEditorPictures : public GuardianAndroidModeEditor {};

TEST_F(GuardianAndroidModeEditorPictures, TheChildsAppsToTickAndAListNotYetSent) {
    openEditor();
    ASSERT_TRUE(waitUntil([&] { return editor()->appsState() == ModeEditorViewModel::AppsState::AppsList; }));
    // Ticked through the model, so the first picture shows a chosen app without a tap.
    editor()->toggleApp(QStringLiteral("com.game"), QStringLiteral("Game"));
    settle();
    renderBoth(QStringLiteral("guardian-mode-editor-android"), 1300);
    childApps->none = true;
    editor()->retryApps();
    ASSERT_TRUE(waitUntil([&] { return item("modeAppsNotArrived")->isVisible(); }));
    renderBoth(QStringLiteral("guardian-mode-editor-android-no-list"), 1300);
}

class GuardianModeEditorPictures : public GuardianModeEditorRoute {};

// The second open() passes no device although d1 still has its set, so it is the route and not the
// family that decides between the editor and the "gone" page.
TEST_F(GuardianModeEditorPictures, ANewModeForTheChildAndAModeThatIsGone) {
    storeParental("p1", 1, {}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(std::nullopt)})});
    open({{"aparelho", "d1"}});
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), "modeEditorScreen") != nullptr; }));
    settle();
    renderBoth(QStringLiteral("guardian-mode-editor-new"));
    open({});
    ASSERT_TRUE(item("guardianModeEditorMissing")->isVisible());
    renderBoth(QStringLiteral("guardian-mode-editor-gone"));
}

// --- parental rules screen --------------------------------------------------------

class ParentalRules : public GuardianBlockingWorld {
protected:
    // Takes no guardian port: the set's id and the device's platform are given directly. The id is
    // fixed to p1, so a test has to store that set before opening.
    void open(const QString& platform) {
        hostQml("ParentalRulesScreen {}", 420, 900);
        view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
        view.rootObject()->setProperty("deviceName", QStringLiteral("Ana's PC"));
        view.rootObject()->setProperty("devicePlatform", platform);
        view.rootObject()->setProperty("ruleSetId", QStringLiteral("p1"));
        showHosted();
        settle();
    }
};

// For a Windows child this computer's programs serve as the list to pick from. The tap is followed
// through to the stored rule, and then to the hours page opened from the same row.
TEST_F(ParentalRules, BlockingAnAppOfAWindowsChildChangesItsSetAndSetHoursOpensTheEditor) {
    storeParental("p1", 1, {}, "d1");
    open(QStringLiteral("windows"));
    EXPECT_TRUE(item("parentalRulesInstalledApps")->isVisible());
    EXPECT_TRUE(text(item("parentalRulesNote")).startsWith(
        "What you tick here applies to the device you look after, not yours. App rules are written"));
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), "installedApp_game.exe") != nullptr; }));
    auto* row = item("installedApp_game.exe");
    tap(findItem(row, "installedAppSwitch"));
    // Polls the database, because this screen posts no message when a save succeeds.
    ASSERT_TRUE(waitUntil([&] {
        const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
        return stored && stored->rules.size() == 1;
    }));
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    const auto* app = std::get_if<AppTarget>(&stored->rules.front().target);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->identifier, "game.exe");
    EXPECT_EQ(app->platform, RulePlatform::windows);
    EXPECT_EQ(services->messenger()->serial(), 0) << "another device's set says nothing on success";
    // The row gets its new state after the write, so the subtitle is waited for before the hours
    // button is used.
    ASSERT_TRUE(waitUntil([&] { return text(findItem(item("installedApp_game.exe"), "installedAppSubtitle")) ==
                                             "always blocked"; }));

    tap(findItem(item("installedApp_game.exe"), "installedAppHours"));
    auto* host = view.rootObject()->property("pageHost").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return host->property("visible").toBool(); }));
    auto* page = host->property("page").value<QQuickItem*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), "scheduleEditorScreen");
    auto* editor = page->property("viewModel").value<QObject*>();
    // The page exists before its data; `found` turns true when the editor has located the rule it
    // was opened for.
    ASSERT_TRUE(waitUntil([&] { return editor->property("found").toBool(); }));
}

// This computer lists no application: the Windows child's set takes a typed
// executable name, as its Blocking tab does.
TEST_F(ParentalRules, AWindowsSetTakesTypedNamesWhenThisComputerListsNoApps) {
    // Set before the screen opens, so its first look at the programs finds none.
    adapter->none = true;
    storeParental("p1", 1, {}, "d1");
    open(QStringLiteral("windows"));
    ASSERT_TRUE(waitUntil([&] { return item("parentalRulesTypedApps")->isVisible(); }));
    EXPECT_FALSE(findItem(view.rootObject(), "parentalRulesInstalledApps")->isVisible());
    item("appsIdentifierField")->setProperty("text", QStringLiteral("game.exe"));
    tap(item("appsBlockButton"));
    ASSERT_TRUE(waitUntil([&] {
        const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
        return stored && stored->rules.size() == 1;
    }));
    const auto stored = await(database->ruleSetById(QStringLiteral("p1")));
    const auto* app = std::get_if<AppTarget>(&stored->rules.front().target);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->identifier, "game.exe");
    EXPECT_EQ(app->platform, RulePlatform::windows);
}

// The adapter does list programs here, unlike in the test above. They are still not offered, since
// a Windows program name means nothing on an Android device.
TEST_F(ParentalRules, AnAndroidTargetTakesTypedIdentifiersNotThisComputersApps) {
    storeParental("p1", 1, {}, "d1");
    open(QStringLiteral("android"));
    EXPECT_TRUE(item("parentalRulesTypedApps")->isVisible());
    EXPECT_FALSE(findItem(view.rootObject(), "parentalRulesInstalledApps")->isVisible());
    EXPECT_EQ(text(item("appsEditorNote")),
              "This rule set applies to a Android device. This device's app list doesn't apply here; add by identifier instead.");
}

// --- pictures ---------------------------------------------------------------------

class GuardianBlockingPictures : public GuardianBlockingTab {};

// The stored version is 3 and the report says 2, so the pictures include the "hasn't reached"
// text. The second device gives the last picture, a device without a set.
TEST_F(GuardianBlockingPictures, TheTabAndTheParentalRulesInBothLanguages) {
    storeParental("p1", 3, {makeRule("r1", "*.games.example")}, "d1");
    world.family->setMembers({child("m1", "Ana", {windowsChild(AppliedParentalView{"p1", 2}),
                                                  childDevice("d2", "Moto G")})});
    open();
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pt")}) {
        setLocale(language);
        view.rootObject()->setProperty("selectedTab", 0);
        render(QStringLiteral("guardian-blocking-apps-") + language);
        view.rootObject()->setProperty("selectedTab", 1);
        render(QStringLiteral("guardian-blocking-sites-") + language);
        view.rootObject()->setProperty("selectedTab", 2);
        render(QStringLiteral("guardian-blocking-modes-") + language);
    }
    setLocale(QStringLiteral("en"));
    // Back on English first, because the picture's name ends in -en and the loop finished in
    // Portuguese.
    port->selection().select("d2");
    ASSERT_TRUE(waitUntil([&] { return vm()->state() == Blocking::NoRules; }));
    render(QStringLiteral("guardian-blocking-no-rules-en"));
}

TEST_F(GuardianBlockingPictures, DevicesThatCannotBeRead) {
    // Set before the port exists, so the first read of the members fails. The shared open() cannot
    // be used, as it waits for the editor or the no-rules page and this screen reaches neither.
    world.family->membersFail = true;
    world.family->setMembers({child("m1", "Ana", {windowsChild(std::nullopt)})});
    port = world.port();
    hostQml("GuardianBlockingScreen {}", 420, 900);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
    view.rootObject()->setProperty("services", QVariant::fromValue<QObject*>(services.get()));
    showHosted();
    ASSERT_TRUE(waitUntil([&] { return vm()->state() == Blocking::Failed; }));
    for (const QString lang : {"en", "pt"}) {
        setLocale(lang);
        settle();
        render("guardian-blocking-failed-" + lang);
    }
}

class ParentalRulesPictures : public ParentalRules {};

// The typed-names form appears once the list of programs has come back empty, hence the wait
// before the first picture.
TEST_F(ParentalRulesPictures, TypedNamesWhenThisComputerListsNoApps) {
    adapter->none = true;
    storeParental("p1", 1, {}, "d1");
    open(QStringLiteral("windows"));
    ASSERT_TRUE(waitUntil([&] { return item("parentalRulesTypedApps")->isVisible(); }));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pt")}) {
        setLocale(language);
        settle();
        render(QStringLiteral("parental-rules-apps-typed-") + language);
    }
}

TEST_F(ParentalRulesPictures, AppsAndSitesInBothLanguages) {
    storeParental("p1", 1, {}, "d1");
    open(QStringLiteral("windows"));
    ASSERT_TRUE(waitUntil([&] { return findItem(view.rootObject(), "installedApp_game.exe") != nullptr; }));
    // One app is blocked before the pictures, so that they show a blocked row next to a free one.
    tap(findItem(item("installedApp_game.exe"), "installedAppSwitch"));
    ASSERT_TRUE(waitUntil([&] { return text(findItem(item("installedApp_game.exe"), "installedAppSubtitle")) ==
                                             "always blocked"; }));
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pt")}) {
        setLocale(language);
        view.rootObject()->setProperty("selectedTab", 0);
        render(QStringLiteral("parental-rules-apps-") + language);
        // The language is set once per round while the tab changes within it, so the next round
        // has to return to tab 0 itself.
        view.rootObject()->setProperty("selectedTab", 1);
        render(QStringLiteral("parental-rules-sites-") + language);
    }
}

}  // namespace
}  // namespace murvello::testing
