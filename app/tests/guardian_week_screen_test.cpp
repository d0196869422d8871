/*
 * Drives the guardian's Week tab and grant-time sheet through hosted QML, checking both what the
 * screen shows and what goes out. The week tests replace the report, delivery and e-mail providers
 * with stubs, then open() builds the port, hosts the screen and switches tab, so a test sets up
 * its stubs before calling it. The grant tests keep fake members but send the grant through a real
 * CachedFamilyRepository, which useBackend() must create first, either signed in to the local test
 * server or in local mode. Much of the work is asynchronous, so checks follow settle() or
 * waitUntil(). The picture suites at the end reuse both fixtures to render the screens in English
 * and Portuguese.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "backend_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/backend/backend_runtime.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/remote/cached_family_repository.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "features/guardian/guardian_alerts_view_model.h"
#include "features/guardian/grant_time_view_model.h"
#include "features/guardian_week/guardian_week_view_model.h"
#include "guardian_test_support.h"
#include "util/completer.h"
#include "screen_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

// The Week tab and the grant-time sheet of the guardian's Alerts screen,
// offscreen: the report's figures by what the device sends, the e-mail
// request, and a grant that reaches the backend test server.
namespace murvello::testing {
namespace {

using guardian::GrantTimeViewModel;
using guardian::GuardianWeekViewModel;

// The weekly report answers from a function; the reads are counted.
class WeekSupervision : public FakeSupervision {
public:
    // Replaceable at any time, even with the screen open, because it is called anew on each read.
    // The default is an empty report, so a test that wants figures assigns its own function.
    std::function<WeekReport(QString)> week = [](QString) { return WeekReport{}; };
    int weekReads = 0;

    // The count goes up before the function runs, so a read that throws is counted too. The
    // exception leaves through the coroutine and reaches whoever awaits the task, as a failed
    // repository read would.
    QCoro::Task<WeekReport> weekReport(QString id) override {
        ++weekReads;
        WeekReport value = week(id);
        co_return value;
    }
};

// Delivery status with fixed channels. The defaults leave e-mail on, which is why the send button
// starts enabled; a test that wants it off changes channels before open().
class StubDelivery : public DeliveryStatus {
public:
    DeliveryChannels channels{true, false, true};
    QCoro::Task<DeliveryChannels> read() override {
        DeliveryChannels value = channels;
        co_return value;
    }
};

// Answers the e-mail request from a replaceable function and counts the requests, so a test can
// tell a refused send (count unchanged) from one that was asked and failed.
class StubRequester : public ReportEmailRequester {
public:
    std::function<ReportEmailResult()> answer = [] { return ReportEmailResult::queued; };
    int calls = 0;
    QCoro::Task<ReportEmailResult> request() override {
        ++calls;
        ReportEmailResult value = answer();
        co_return value;
    }
};

// The members and reads of the stand-ins; the grant goes to a real repository.
class GrantingFamily : public FakeFamily {
public:
    // Null until the fixture's useBackend() fills it; grantExtraTime dereferences it without a
    // check, so no grant may start before that.
    std::shared_ptr<FamilyRepository> grants;
    // When set, a grant waits here before it goes out.
    std::shared_ptr<platform::Completer<void>> gate;
    // Grants that have finished, whether they succeeded or threw. Tests wait on it to know that a
    // held grant is over.
    int ended = 0;
    QCoro::Task<> grantExtraTime(QString deviceId, qint64 minutes, RuleTarget target) override {
        // The local copy keeps the completer alive while the coroutine is suspended on it, even if
        // the test replaces or clears gate in the meantime.
        if (auto held = gate) co_await *held;
        try {
            auto call = grants->grantExtraTime(deviceId, minutes, target);
            co_await std::move(call);
        } catch (...) {
            // Counted before the rethrow, so ended may already be 1 when the caller has yet to
            // handle the error. A test that checks the outcome settles once more after waiting on
            // it.
            ++ended;
            throw;
        }
        ++ended;
    }
};

// A full report for one week; the expected texts in the tests are worked out from these numbers.
// The argument says how many days before the week the device began sending: 30 gives January 31,
// and nullopt leaves coverageStart unset, which the screen treats as nothing having arrived.
WeekReport weekReport(std::optional<int> coverageDaysBefore = 30) {
    WeekReport r;
    r.start = QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
    // The end is exclusive: March 9 at midnight, shown as "TO MAR 8".
    r.end = r.start.addDays(7);
    if (coverageDaysBefore) r.coverageStart = r.start.addDays(-*coverageDaysBefore);
    // Seconds of screen time and the change from the week before: 45,900 s is 12h 45m, and -1,800
    // s reads "30m less".
    r.screen = {12 * 3600 + 45 * 60, -1800};
    r.blocks = WeekBlocks{17};
    r.seriousAlerts = {1, QStringLiteral("uninstall_attempt")};
    r.lessons = WeekLessons{6, 4.5};
    // March 7, 2026 is a Saturday, which the highlight title names. 3 * 3600 s gives "3h" and
    // 5,400 s of video gives "1h 30m".
    r.longestDay = LongestDay{QDateTime(QDate(2026, 3, 7), QTime(0, 0), Qt::UTC), 3 * 3600,
                              CategoryTime{QStringLiteral("video"), 5400}};
    r.modesKept = {{QStringLiteral("School"), 5, 4, 3}};
    return r;
}

// Hosts the Alerts screen with stubbed report, delivery and e-mail services. The stubs are shared
// between the provider scope and the fixture, so a test can change an answer or read a counter
// while the screen is running.
class GuardianWeekScreen : public ScreenHost {
protected:
    void SetUp() override {
        world.scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(supervision));
        world.scope.override(deliveryStatusProvider, std::shared_ptr<DeliveryStatus>(delivery));
        world.scope.override(reportEmailRequesterProvider, std::shared_ptr<ReportEmailRequester>(requester));
        world.family->setTamper({});
    }
    // The Alerts screen on its Week tab.
    void open(DeviceView device = childDevice("d1", "Moto G")) {
        // Members are set before the port is made and the screen shown, so the first load already
        // finds the device. Two settles are needed: one for the Alerts screen to load, one for the
        // Week tab to read its report after the tap.
        world.family->setMembers({child("m1", "Ana", {device})});
        port = world.port();
        hostQml("GuardianAlertsScreen {}", 420, 1400);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        settle();
        tap(item("segment1"));
        settle();
    }
    // Looked up from the pane on each call, so it needs open() to have run; the view model belongs
    // to the QML side, not to the fixture.
    GuardianWeekViewModel* vm() {
        return item("guardianWeekPane")->property("viewModel").value<GuardianWeekViewModel*>();
    }
    // The card values in display order: screen time, lessons, blocks, serious alerts. A figure
    // that can't be given is a dash.
    QStringList figures() {
        QStringList out;
        for (const auto& card : vm()->cards()->values()) out << card.toMap().value("value").toString();
        return out;
    }

    GuardianWorld world;
    std::shared_ptr<WeekSupervision> supervision = std::make_shared<WeekSupervision>();
    std::shared_ptr<StubDelivery> delivery = std::make_shared<StubDelivery>();
    std::shared_ptr<StubRequester> requester = std::make_shared<StubRequester>();
    // Declared last so that it is destroyed first, before the world it was made from.
    std::unique_ptr<guardian::GuardianPort> port;
};

TEST_F(GuardianWeekScreen, ACollectingDeviceShowsItsFiguresAndHighlights) {
    supervision->week = [](QString) { return weekReport(); };
    open();
    // One read for opening the tab; the later checks count on from here.
    EXPECT_EQ(supervision->weekReads, 1);
    EXPECT_EQ(text(item("guardianWeekKicker")), "REPORT FROM MAR 2 TO MAR 8");
    EXPECT_EQ(figures(), (QStringList{"12h 45m", "6", "17", "1"}));
    EXPECT_EQ(vm()->cards()->values()[0].toMap().value("caption").toString(), "30m less than the week before");
    EXPECT_EQ(vm()->section(), GuardianWeekViewModel::Section::SectionHighlights);
    EXPECT_TRUE(item("guardianWeekHighlights")->isVisible());
    EXPECT_EQ(text(item("guardianWeekHighlightTitle")), "Saturday was the longest day");
    EXPECT_EQ(text(item("guardianWeekHighlightDetail")), "3h of screen time, 1h 30m on video");
    EXPECT_TRUE(text(findItem(item("guardianWeekHistory"), "blockingNoteText")).startsWith("History arrives from Ana's"));

    // The figures are held while the tab is hidden; a pull reads again.
    tap(item("segment0"));
    tap(item("segment1"));
    settle();
    EXPECT_EQ(supervision->weekReads, 1);
    vm()->refresh();
    settle();
    EXPECT_EQ(supervision->weekReads, 2);
}

TEST_F(GuardianWeekScreen, AWindowsChildShowsOnlyItsAlertsAndTheCollectionCard) {
    supervision->week = [](QString) { return weekReport(); };
    open(childDevice("d1", "Desktop", RulePlatform::windows));
    // The report is the same full one as for the phone, so the dashes come from the device's
    // platform and not from missing data. Screen time and blocks are withheld; lessons and alerts
    // stay.
    EXPECT_EQ(figures(), (QStringList{"—", "6", "—", "1"}));
    EXPECT_EQ(vm()->section(), GuardianWeekViewModel::Section::SectionCollection);
    EXPECT_EQ(item("guardianWeekCollection")->property("title").toString(), "This device doesn't send screen time");
}

TEST_F(GuardianWeekScreen, NothingArrivedYet) {
    supervision->week = [](QString) { return weekReport(std::nullopt); };
    open();
    EXPECT_EQ(text(item("guardianWeekKicker")), "REPORT FROM MAR 2 TO MAR 8");
    // The report still carries 12h 45m, 17 blocks and 1 alert, but without a coverage start they
    // are shown as dashes rather than as figures. Lessons stay at 6, so they don't depend on the
    // device having sent anything.
    EXPECT_EQ(figures(), (QStringList{"—", "6", "—", "—"}));
    EXPECT_TRUE(item("guardianWeekNoData")->isVisible());
    EXPECT_EQ(item("guardianWeekNoData")->property("title").toString(), "No data has arrived from this device yet");
}

TEST_F(GuardianWeekScreen, AFailedReadShowsItsCardAndRetriesTheReport) {
    // Shared with the lambda so that the test can switch the outcome between reads: a reason makes
    // the next read throw it, and an empty optional lets the report through.
    auto fail = std::make_shared<std::optional<SupervisionUnavailableReason>>(SupervisionUnavailableReason::serverError);
    supervision->week = [fail](QString) -> WeekReport {
        if (*fail) throw SupervisionUnavailable(**fail);
        return weekReport();
    };
    open();
    // With no report at all even the lessons are a dash, and the kicker has no dates to show,
    // unlike the case where a report came but the device sent nothing.
    EXPECT_EQ(figures(), (QStringList{"—", "—", "—", "—"}));
    EXPECT_EQ(text(item("guardianWeekKicker")), "WEEKLY REPORT");
    EXPECT_EQ(vm()->section(), GuardianWeekViewModel::Section::SectionFailure);
    EXPECT_EQ(vm()->failure(), ReadFailure::Kind::Server);
    fail->reset();
    tap(findItem(item("guardianWeekFailure"), "retryButton"));
    settle();
    // The failed read was the first and the retry the second, so the button asked for the report
    // exactly once.
    EXPECT_EQ(supervision->weekReads, 2);
    EXPECT_EQ(vm()->section(), GuardianWeekViewModel::Section::SectionHighlights);

    *fail = SupervisionUnavailableReason::localMode;
    vm()->refresh();
    settle();
    EXPECT_EQ(vm()->failure(), ReadFailure::Kind::LocalMode);
    EXPECT_TRUE(findItem(item("guardianWeekFailure"), "guardianLocalModeCard")->isVisible());
}

TEST_F(GuardianWeekScreen, TheEmailRequestAndItsNotes) {
    supervision->week = [](QString) { return weekReport(); };
    open();
    EXPECT_TRUE(vm()->sendEnabled());
    EXPECT_EQ(vm()->note(), "");
    tap(item("guardianWeekSend"));
    settle();
    EXPECT_EQ(requester->calls, 1);
    EXPECT_EQ(text(item("guardianWeekNote")), "Request received. The report reaches your e-mail in a few minutes.");
    EXPECT_EQ(item("guardianWeekNote")->property("tone").toString(), "positive");

    // "Not set up" turns the button off, whatever the delivery status said.
    requester->answer = [] { return ReportEmailResult::channelNotReady; };
    tap(item("guardianWeekSend"));
    settle();
    EXPECT_FALSE(vm()->sendEnabled());
    EXPECT_FALSE(item("guardianWeekSend")->isEnabled());
    EXPECT_EQ(text(item("guardianWeekNote")), "E-mail delivery isn't on yet. The button starts working once it is.");

    // The return type is spelled out because a lambda that only throws would deduce void and not
    // fit the std::function. If this were called, the counter would reach 3; it stays at 2, from
    // the accepted request and the "not ready" one.
    requester->answer = []() -> ReportEmailResult { throw SupervisionUnavailable(SupervisionUnavailableReason::offline); };
    await(vm()->sendAsync());  // refused while not ready: nothing is asked
    EXPECT_EQ(requester->calls, 2);
}

TEST_F(GuardianWeekScreen, WithoutTheDeliveryServiceTheButtonStaysOff) {
    // A second world with no delivery or e-mail override, driven by a view model alone, without
    // QML. The model is declared after its port and so goes away before it.
    GuardianWorld bare;
    bare.scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(supervision));
    bare.family->setTamper({});
    bare.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    supervision->week = [](QString) { return weekReport(); };
    auto barePort = bare.port();
    GuardianWeekViewModel model;
    model.setPort(barePort.get());
    // Runs the event loop briefly so that the reads started by setPort can finish before the
    // checks.
    QTest::qWait(20);
    EXPECT_FALSE(model.sendEnabled());
    EXPECT_EQ(model.note(), "E-mail delivery isn't on yet. The button starts working once it is.");

    // E-mail off on the backend: the same.
    delivery->channels.email = false;
    // The channel is switched off before open(), so the screen's first read of the delivery status
    // already sees it.
    open();
    EXPECT_FALSE(vm()->sendEnabled());
    EXPECT_EQ(vm()->noteTone(), "caution");
}

TEST_F(GuardianWeekScreen, SignedOutShowsTheSignInCardOnly) {
    // Cloud on with nobody signed in. Both overrides come before open(), which builds the port
    // from this scope; the read count of 0 shows that the report isn't asked for without a
    // session.
    world.scope.override(isCloudEnabledProvider, true);
    world.scope.override(isSignedInProvider,
                         std::make_shared<SignedInHolder>(false, Stream<std::optional<backend::AuthSession>>{}));
    supervision->week = [](QString) { return weekReport(); };
    open();
    EXPECT_TRUE(findItem(item("guardianWeekPane"), "guardianSignInCard")->isVisible());
    EXPECT_FALSE(item("guardianWeekKicker")->isVisible());
    EXPECT_EQ(supervision->weekReads, 0);
}

TEST_F(GuardianWeekScreen, NoDeviceOffersToAddOne) {
    world.family->setMembers({});
    port = world.port();
    // Hosts the pane by itself, so there is no tab to tap and the port is set on the pane
    // directly.
    hostQml("GuardianWeekPane {}", 420, 800);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
    showHosted();
    settle();
    EXPECT_TRUE(item("guardianWeekNoDevice")->isVisible());
    EXPECT_EQ(supervision->weekReads, 0);
}

// --- grant-time sheet over the backend test server ---------------------------------------

RuleSetDocument parentalSet(QString id) {
    RuleSetDocument d;
    d.rulesetId = std::move(id);
    d.mode = RuleSetMode::parental;
    d.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
    Rule game;
    game.id = QStringLiteral("r1");
    game.priority = 10;
    game.target = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("Game")};
    Rule site;
    site.id = QStringLiteral("r2");
    site.priority = 10;
    site.target = DomainTarget{QStringLiteral("*.videos.com")};
    Rule allow;
    allow.id = QStringLiteral("r3");
    allow.action = RuleAction::allow;
    allow.priority = 100;
    allow.target = DomainTarget{QStringLiteral("*.school.com")};
    d.rules = {site, game, allow};
    Quota quota;
    quota.id = QStringLiteral("q1");
    quota.target = CategoryTarget{QStringLiteral("social")};
    quota.minutesPerDay = 30;
    d.quotas = {quota};
    return d;
}

// Sets the sheet over a database holding one rule set assigned to device d1 and a test server that
// records the commands. Members come from the fake family, while grants take the real path. A test
// calls useBackend() first, then opens the sheet.
class GrantTimeSheetScreen : public ScreenHost {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body. The server must be running before the client's
        // configuration is taken from it.
        ASSERT_TRUE(server.start());
        server.addUser(QStringLiteral("guardian@example.com"), QStringLiteral("secret123"));
        server.setTable(QStringLiteral("device_commands"));
        client = std::make_shared<backend::BackendClient>(configFor(server),
                                                          std::make_shared<platform::MemorySecretStore>());
        database = AppDatabase::memory();
        await(database->upsertRuleSet(parentalSet(QStringLiteral("set1")), {}));
        // Ties d1 to the rule set; this link gives the sheet its targets. A device with no
        // assignment, such as "other" below, gets the empty text.
        await(family_cache::addAssignment(*database, QStringLiteral("d1"), QStringLiteral("set1")));
        // The deleter does nothing because the fixture's unique_ptr owns the database. The scope
        // only borrows it, so the database must outlive the world; it is declared earlier and
        // therefore destroyed later.
        world.scope.override(appDatabaseProvider, std::shared_ptr<AppDatabase>(database.get(), [](AppDatabase*) {}));
        world.scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
        family->setTamper({});
        family->setMembers({child("m1", "Ana", {childDevice("d1", "Desktop", RulePlatform::windows)})});
    }
    // Chooses whether grants can reach the server. In cloud mode it signs in the user added in
    // SetUp, whose id the command later carries as created_by; in local mode there is no sign-in
    // and a grant ends in an error. Call it once per test, before a grant.
    void useBackend(backend::BackendRuntime runtime) {
        auth = std::make_shared<AuthService>(runtime, *database);
        if (runtime.isCloud()) await(auth->signIn(QStringLiteral("guardian@example.com"), QStringLiteral("secret123")));
        family->grants = std::make_shared<CachedFamilyRepository>(*database, auth, runtime, nullptr,
                                                                  CachedFamilyRepository::FetchRuleSet{});
    }
    // An expired request of 20 minutes for the game, then "Release anyway".
    void openFromExpiredRequest() {
        // Asked an hour ago and expired half an hour ago. The status is still pending, so it is
        // the expiry time that makes it an expired request.
        const auto now = QDateTime::currentDateTimeUtc();
        TimeRequest request;
        request.id = QStringLiteral("r1");
        request.status = TimeRequestStatus::pending;
        request.minutes = 20;
        request.target = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("Game")};
        request.requestedAt = now.addSecs(-3600);
        request.expiresAt = now.addSecs(-1800);
        world.supervision->requests = [request](QString) { return QList<TimeRequest>{request}; };
        port = world.port();
        hostQml("GuardianAlertsScreen {}", 420, 1000);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        settle();
        tap(item("guardianReleaseAnyway"));
        // The targets load asynchronously, and the pills and rows are only worth reading once the
        // list is ready. A failed assertion here leaves this helper but not the test that called
        // it.
        ASSERT_TRUE(waitUntil([&] { return sheetModel()->targetsState() == GrantTimeViewModel::TargetsState::TargetsList; }));
        settle();
    }
    QObject* sheet() { return view.rootObject()->findChild<QObject*>(QStringLiteral("grantTimeSheet")); }
    GrantTimeViewModel* sheetModel() { return sheet()->property("viewModel").value<GrantTimeViewModel*>(); }
    // Labels of the minute choices, with a star on the selected one: "20 min*" is the chosen pill.
    QStringList pills() {
        QStringList out;
        for (const auto& option : sheetModel()->options()->values()) {
            const auto map = option.toMap();
            out << map.value("label").toString() + (map.value("selected").toBool() ? "*" : "");
        }
        return out;
    }
    QStringList rows() {
        QStringList out;
        for (const auto& row : sheetModel()->rows()->values()) out << row.toMap().value("label").toString();
        return out;
    }

    // Member order matters: destruction runs from the bottom up, so the port, family, world and
    // auth go before the database that the repository, the auth service and the scope refer to.
    local_backend::BackendServer server;
    std::shared_ptr<backend::BackendClient> client;
    std::unique_ptr<AppDatabase> database;
    std::shared_ptr<AuthService> auth;
    GuardianWorld world;
    std::shared_ptr<GrantingFamily> family = std::make_shared<GrantingFamily>();
    std::unique_ptr<guardian::GuardianPort> port;
};

TEST_F(GrantTimeSheetScreen, AnExpiredRequestGrantsThePickedMinutes) {
    useBackend(backend::BackendRuntime::cloud(client));
    openFromExpiredRequest();
    EXPECT_TRUE(sheet()->property("visible").toBool());
    // The request's 20 minutes are slotted in among the usual 15, 30 and 60 and start out
    // selected.
    EXPECT_EQ(pills(), (QStringList{"15 min", "20 min*", "30 min", "60 min"}));
    // The requested game first and marked; the allow rule is not offered.
    EXPECT_EQ(rows(), (QStringList{"Game", "*.videos.com", "Social networks"}));
    EXPECT_TRUE(sheetModel()->rows()->values().first().toMap().value("selected").toBool());

    tap(popupItem(sheet(), "grantTimePill30"));
    EXPECT_EQ(sheetModel()->minutes(), 30);
    // Tapping a row sends the grant at once with the selected minutes, so the pill has to be
    // picked first. The command must then carry 30, not the 20 that was requested.
    tap(popupItem(sheet(), "grantTimeRow0"));
    ASSERT_TRUE(waitUntil([&] { return server.table("device_commands").size() == 1; }));
    const json command = server.table("device_commands")[0];
    EXPECT_EQ(command["device_id"], "d1");
    EXPECT_EQ(command["cmd"], "grant_time");
    EXPECT_EQ(command["params"],
              (json{{"minutes", 30}, {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", "game.exe"},
                                                 {"label", "Game"}}}}));
    EXPECT_EQ(command["created_by"], server.userId(QStringLiteral("guardian@example.com")).toStdString());
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    EXPECT_EQ(item("guardianAlertsSnack")->property("text").toString(), "Game released for 30 minutes.");
    // Closing the sheet reads the device's grants again.
    EXPECT_TRUE(waitUntil([&] { return world.supervision->calls.count("grants") == 2; }));
}

TEST_F(GrantTimeSheetScreen, AGrantThatEndsAfterTheSheetClosedShowsNothing) {
    useBackend(backend::BackendRuntime::cloud(client));
    openFromExpiredRequest();
    // Released directly and closed with no wait in between, so the sheet is already closing when
    // the server's answer arrives. The grant itself must still go through, with the preset 20
    // minutes; only its message is dropped.
    sheetModel()->release(0);
    QMetaObject::invokeMethod(sheet(), "close");
    ASSERT_TRUE(waitUntil([&] { return server.table("device_commands").size() == 1; }));
    // Gives a late message time to appear; without it the empty snack would prove little.
    settle();
    EXPECT_EQ(server.table("device_commands")[0]["params"]["minutes"], 20);
    EXPECT_EQ(item("guardianAlertsSnack")->property("text").toString(), "");
}

// Ana's grant is slow and fails after the sheet was opened again for Bruno's
// device: Bruno's opening shows neither her error nor her busy state.
TEST_F(GrantTimeSheetScreen, AGrantOfAnEarlierOpeningLeavesTheNextOneClean) {
    // Local mode makes the real repository refuse the grant, which supplies the failure once the
    // gate opens.
    useBackend(backend::BackendRuntime::local({}));
    family->setMembers({child("m1", "Ana", {childDevice("d1", "Desktop", RulePlatform::windows)}),
                        child("m2", "Bruno", {childDevice("d2", "Laptop", RulePlatform::windows)})});
    openFromExpiredRequest();
    // Set before the tap so that the grant stops at the gate and the sheet stays busy for as long
    // as the test needs.
    family->gate = platform::Completer<void>::create();
    tap(popupItem(sheet(), "grantTimeRow0"));
    EXPECT_TRUE(sheetModel()->busy());
    QMetaObject::invokeMethod(sheet(), "close");
    // The close is waited out before the same sheet is opened for d2; the two openings share one
    // view model, which is how state could leak from one to the other.
    ASSERT_TRUE(waitUntil([&] { return !sheet()->property("visible").toBool(); }));
    // The arguments are the device, the preset target and the preset minutes; an empty QVariant
    // and 0 mean no preset.
    QMetaObject::invokeMethod(sheet(), "openFor", Q_ARG(QVariant, QStringLiteral("d2")), Q_ARG(QVariant, QVariant()),
                              Q_ARG(QVariant, 0));
    ASSERT_TRUE(waitUntil([&] { return sheet()->property("opened").toBool(); }));
    EXPECT_FALSE(sheetModel()->busy());

    // Ana's grant now runs on and fails while Bruno's sheet is open. The wait sees the failure,
    // and settle() lets the view model handle it before the checks.
    family->gate->complete();
    ASSERT_TRUE(waitUntil([&] { return family->ended == 1; }));
    settle();
    EXPECT_EQ(sheetModel()->deviceId(), "d2");
    EXPECT_EQ(sheetModel()->errorText(), "");
    EXPECT_FALSE(sheetModel()->busy());
    EXPECT_FALSE(popupItem(sheet(), "grantTimeError")->isVisible());
    EXPECT_TRUE(sheet()->property("visible").toBool());
}

TEST_F(GrantTimeSheetScreen, InLocalModeTheSheetSaysTheAppIsNotConnected) {
    useBackend(backend::BackendRuntime::local({}));
    openFromExpiredRequest();
    // Row 1 is the blocked site, since the requested game holds row 0. The targets are listed even
    // in local mode because they come from the local database; only the release fails.
    tap(popupItem(sheet(), "grantTimeRow1"));
    ASSERT_TRUE(waitUntil([&] { return !sheetModel()->errorText().isEmpty(); }));
    EXPECT_EQ(sheetModel()->errorText(),
              "Could not release: this app isn't connected to the cloud, and time is released through it.");
    EXPECT_TRUE(popupItem(sheet(), "grantTimeError")->isVisible());
    EXPECT_EQ(popupItem(sheet(), "grantTimeError")->property("title").toString(), "Couldn't load this");
    EXPECT_TRUE(sheet()->property("visible").toBool());
    EXPECT_FALSE(sheetModel()->busy());
    // The server is running in this test too, so an empty table shows that nothing was sent.
    EXPECT_EQ(server.table("device_commands").size(), 0u);
}

TEST_F(GrantTimeSheetScreen, ReleaseTimeOpensWithoutAPreset) {
    useBackend(backend::BackendRuntime::cloud(client));
    port = world.port();
    hostQml("GuardianAlertsScreen {}", 420, 1000);
    view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
    showHosted();
    settle();
    tap(item("guardianRelease15"));
    ASSERT_TRUE(waitUntil([&] { return sheetModel()->targetsState() == GrantTimeViewModel::TargetsState::TargetsList; }));
    // With no request there is no extra pill, and the shortest choice, 15, is selected. The rows
    // keep the rule set's own order, site before game, with the quota's category last.
    EXPECT_EQ(pills(), (QStringList{"15 min*", "30 min", "60 min"}));
    EXPECT_EQ(rows(), (QStringList{"*.videos.com", "Game", "Social networks"}));

    // A device with nothing of the guardian's: the empty text.
    sheetModel()->open(QStringLiteral("other"), QVariant(), 0);
    ASSERT_TRUE(waitUntil([&] { return sheetModel()->targetsState() == GrantTimeViewModel::TargetsState::TargetsEmpty; }));
    settle();
    EXPECT_TRUE(popupItem(sheet(), "grantTimeEmpty")->isVisible());
}

// --- pictures ---------------------------------------------------------------------------

class GuardianWeekPictures : public GuardianWeekScreen {};

TEST_F(GuardianWeekPictures, WeekTab) {
    supervision->week = [](QString) { return weekReport(); };
    open();
    for (const QString lang : {"en", "pt"}) {
        // The language is switched on the running screen, so settle() must come before render()
        // for the texts to be updated in the picture.
        setLocale(lang);
        settle();
        render("guardian-alerts-week-" + lang, 1400);
    }
}

TEST_F(GuardianWeekPictures, DevicesThatCannotBeRead) {
    // Here the member list fails to load, not the report. The pane shows guardianWeekFailed for
    // this, a different item from the guardianWeekFailure card of a failed report read.
    world.family->membersFail = true;
    open();
    ASSERT_TRUE(item("guardianWeekFailed")->isVisible());
    for (const QString lang : {"en", "pt"}) {
        setLocale(lang);
        settle();
        render("guardian-alerts-week-failed-" + lang);
    }
}

// The same split for the sheet: the grant fixture's setup under a separate suite name.
class GrantTimePictures : public GrantTimeSheetScreen {};

TEST_F(GrantTimePictures, FromAnExpiredRequest) {
    // Local mode serves both sets of pictures: first the open sheet, then the error that a release
    // brings without the cloud.
    useBackend(backend::BackendRuntime::local({}));
    openFromExpiredRequest();
    for (const QString lang : {"en", "pt"}) {
        setLocale(lang);
        settle();
        render("guardian-alerts-grant-time-" + lang);
    }
    tap(popupItem(sheet(), "grantTimeRow0"));
    // The loop above leaves the app in Portuguese, so the wait is for any error text and not for
    // the English wording.
    ASSERT_TRUE(waitUntil([&] { return !sheetModel()->errorText().isEmpty(); }));
    for (const QString lang : {"en", "pt"}) {
        setLocale(lang);
        settle();
        render("guardian-alerts-grant-time-local-mode-" + lang);
    }
}

}  // namespace
}  // namespace murvello::testing
