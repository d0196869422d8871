// The kid block screen offscreen on a paired kid computer, over the real time
// requests against the backend test server and the real coin economy: an app
// whose name holds "&", "#", "=" and spaces keeps it from the route to the
// request and the guardian area; a cooldown; a request while the backend is
// out of reach; a blocked site; a mode and a scheduled rule of the applied set.

#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/holders/app_holders.h"
#include "core/kid/kid_holders.h"
#include "features/kid/kid_block_view_model.h"
#include "features/kid/kid_home_port.h"
#include "features/kid/kid_screen_rules.h"
#include "kid_block_test_support.h"
#include "kid_fake_adapter.h"
#include "keyboard_test_support.h"
#include "kid_home_test_support.h"
#include "kid_test_support.h"
#include "navigation/route_table.h"
#include "screen_test_support.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using namespace kid_test;

// In a location "#" would start the fragment and "&" the next query value, so a name pasted in
// without escaping would be cut short. With this name the loss shows at once in the title, the
// request or the guardian area.
const QString kOddName = QStringLiteral("My Game #1=x&y.exe");

// Combines the QML host with the kid's database and store. The backend's answers and the applied
// rule set reach the page through KidBlockPort, coins through KidHomePort, and the tests read the
// result both from the view model and from the items on screen. One manual clock is shared by all
// of these, so moving it moves the whole page.
class KidBlockPictures : public ScreenHost, public KidFixture {
protected:
    // The order matters. The backend must be up before anything calls it, and the pairing and the
    // role are written before the store is loaded. The applied holder has to exist before usePort
    // copies its pointer into the port.
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        // An empty list is a real answer. Without it the page would not know of any earlier
        // requests and would keep the ask button disabled, and the tests wait for that button.
        backend.answer("device_time_requests", json::array());
        seedPairing(*db);
        putSetting(*db, "ui.device_role", "kid");
        loadStore();
        await(store->ensureDeviceToken());

        economy = quietEconomy(*db, adapter, store, clock.clock());
        KidHomePort::Parts home = homeParts(economy, store, clock.clock());
        homePort = std::make_unique<KidHomePort>(home);
        // The wallet arrives asynchronously. Waiting here means the coin text already has its
        // value when a test opens the page, such as "0 coins".
        ASSERT_TRUE(waitUntil([&] { return homePort->wallet().has_value(); }));

        applied = std::make_shared<AppliedDocumentHolder>(*db);
        usePort(backend.gateway);
    }

    // Replaces the port with one that talks through the given gateway. The page holds a plain
    // pointer to the port, so this has to run before open(), as the offline test does with its own
    // server.
    void usePort(std::shared_ptr<KidCloudGateway> gateway) {
        KidBlockPort::Parts parts;
        parts.requests = kidTimeRequestsFor(store, std::move(gateway));
        // Fixed to true, so the tests here do not reach the state of a device that left the
        // family.
        parts.paired = std::make_shared<DerivedValue<bool>>([] { return true; });
        parts.applied = applied;
        // Set explicitly rather than taken from the machine, so app targets and the computer's
        // wording are the same wherever the tests run.
        parts.platform = RulePlatform::windows;
        parts.clock = clock.clock();
        port = std::make_unique<KidBlockPort>(parts);
    }

    // The rule set the service applies, as the screen reads it.
    void apply(const RuleSetDocument& document) {
        // Saving goes through the database, as the service does it, and the holder picks the
        // document up later. The wait checks just that some document is there, so it covers the
        // first document of a test; each test here applies one at most.
        await(db->saveAppliedDocument(document, {document.rulesetId}));
        ASSERT_TRUE(waitUntil([&] { return applied->document().has_value(); }));
    }

    // Opens the screen the way the router does: from a location.
    void open(const QString& location) {
        // The location goes through the real route table, so escaping and decoding are part of
        // what is tested. The decoded query is then handed to the page as a map under routePage,
        // the form its QML reads.
        const auto match = matchRoute(location);
        ASSERT_TRUE(match);
        QVariantMap query;
        for (const auto& [key, value] : match->location.query) query.insert(key, value);
        // Each call hosts a new page with a new view model. Both ports and the route must be set
        // on it before showHosted(), so that the page is complete when it is first shown.
        hostQml("KidBlockScreen {}", 900, 1100);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        view.rootObject()->setProperty("homePort", QVariant::fromValue<QObject*>(homePort.get()));
        view.rootObject()->setProperty("routePage", QVariantMap{{QStringLiteral("query"), query}});
        showHosted();
    }
    // Looked up again on each call, since a test may open the page twice and a kept pointer would
    // name the earlier page's model.
    QObject* vm() { return view.rootObject()->property("viewModel").value<QObject*>(); }
    QString vmText(const char* name) { return vm()->property(name).toString(); }
    bool askEnabled() { return vm()->property("requestEnabled").toBool(); }
    // Taps the real button and waits for the sending state to end, so what follows sees the answer
    // and not the "Sending your request…" label.
    void ask() {
        tap(item(QStringLiteral("kidBlockAskButton")));
        ASSERT_TRUE(waitUntil([&] { return !vm()->property("sending").toBool(); }));
    }

    // Members are destroyed in reverse order, so the port goes first and the backend last. Keep
    // users below what they use when adding a field.
    KidBackend backend;
    std::shared_ptr<FakeKidAdapter> adapter = std::make_shared<FakeKidAdapter>();
    ManualClock clock;
    std::shared_ptr<KidEconomyService> economy;
    std::unique_ptr<KidHomePort> homePort;
    std::shared_ptr<AppliedDocumentHolder> applied;
    std::unique_ptr<KidBlockPort> port;
};

// Builds a row in the backend's own JSON shape. The target is an app on windows; tests about a
// site pass an empty name and then overwrite row["target"] with a domain. Callers pass times in
// UTC, so the ISO text carries its zone.
json requestRow(const char* id, const char* status, const QString& app, const QDateTime& requestedAt,
                const QDateTime& expiresAt) {
    return {{"id", id},
            {"status", status},
            {"minutes", 15},
            {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", app.toStdString()}}},
            {"requested_at", requestedAt.toString(Qt::ISODate).toStdString()},
            {"expires_at", expiresAt.toString(Qt::ISODate).toStdString()}};
}

// Noon on the test's Monday in this computer's zone, and a schedule of that
// zone for Mondays: the times on screen are the schedule's own.
QDateTime localNoon() { return QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::LocalTime).toUTC(); }
// Start and end are minutes since midnight: 18 * 60 + 30 is 1110, shown as 18:30. Monday is the
// one day listed, and it is the weekday of the date localNoon() uses, so the window is in force in
// these tests.
Schedule mondays(int startMinute, int endMinute) {
    return Schedule{QString::fromUtf8(QTimeZone::systemTimeZoneId()), {Weekday::mon}, {{startMinute, endMinute}}};
}
// The common base for the applied sets below. It blocks nothing by itself; each test adds the rule
// or mode it needs. The ruleset id is also what apply() passes along when it saves the document.
RuleSetDocument parentalDocument() {
    RuleSetDocument document;
    document.rulesetId = QStringLiteral("6f1c2d3e-0000-4000-8000-0000000000b1");
    document.version = 4;
    document.mode = RuleSetMode::parental;
    document.parentalPin = ParentalPin{QStringLiteral("$argon2id$v=19$x"), false, std::nullopt};
    return document;
}
// The parental set with a domain rule that blocks every video.example site.
RuleSetDocument blockingVideoSites() {
    RuleSetDocument document = parentalDocument();
    Rule site;
    site.id = QStringLiteral("r-video");
    site.action = RuleAction::block;
    // The release test adds an allow rule for the same pattern with priority 100, so this value
    // has to stay lower for that rule to win while it lasts.
    site.priority = 10;
    site.target = DomainTarget{QStringLiteral("*.video.example")};
    document.rules.push_back(site);
    return document;
}

TEST_F(KidBlockPictures, AnOddAppNameReachesTheRequestAndTheGuardianAreaWhole) {
    // The route helper does the escaping. The reason travels in the location as well, which is how
    // the page knows that today's time is used up without any applied rule set in this test.
    open(AppRoutes::kidBlockFor(kOddName, LaunchBlockReason::quota));
    // The request list is read asynchronously and the button stays disabled until it is there, so
    // an enabled button is the sign that the page has loaded.
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Today's time is up");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))),
              "You already used today's agreed time for My Game #1=x&y.exe.");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "tomorrow");
    EXPECT_EQ(vmText("coinsText"), "0 coins");
    // The computer does not trade coins for minutes.
    EXPECT_FALSE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockTradeHint"))),
              "Trading coins for minutes does not work on the computer yet.");
    // The trade is shown because a used-up quota is something coins could end; the mode test below
    // expects it hidden.
    EXPECT_TRUE(item(QStringLiteral("kidBlockTradeHint"))->isVisible());
    // Disabled, the button is still reached by Tab, where its reason is read.
    QQuickItem* trade = item(QStringLiteral("kidBlockTradeButton"));
    EXPECT_TRUE(trade->activeFocusOnTab());
    // What a screen reader gets: the button's role and name here, then its disabled state and the
    // reason as its description.
    EXPECT_EQ(keyboard::spoken(trade), QStringLiteral("button: Trade 60 coins for 20 min"));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(trade);
    EXPECT_TRUE(face->state().disabled);
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("Trading coins for minutes does not work on the computer yet."));

    // Parses the page's own link back through the route table, so the name has to survive a second
    // round of escaping and decoding on its way to the guardian area.
    const auto guardian = matchRoute(vmText("guardianLocation"));
    ASSERT_TRUE(guardian);
    EXPECT_EQ(guardian->route->name, "kid-guardian-area");
    const auto args = kidGuardianAreaArgs(*guardian);
    EXPECT_EQ(args.app, kOddName);
    // Nothing in the applied rules gives this app a label, so its name serves as one.
    EXPECT_EQ(args.label, kOddName);
    render(QStringLiteral("kid-block-quota-en"));
    // The language changes while the page is open, and the text must follow without opening it
    // again.
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "O tempo de hoje acabou");
    render(QStringLiteral("kid-block-quota-pt"));
    setLocale(QStringLiteral("en"));

    // Set after the page has loaded, so this answer belongs to the tap that follows. The test does
    // not set the clock, so the 12:30Z expiry has to lie after the manual clock's start for the
    // request to count as pending.
    backend.answer("device_request_time",
                   {{"id", "tr-1"},
                    {"status", "pending"},
                    {"minutes", 15},
                    {"target", {{"type", "app"}, {"platform", "windows"}, {"identifier", kOddName.toStdString()}}},
                    {"requested_at", "2026-03-02T12:00:00Z"},
                    {"expires_at", "2026-03-02T12:30:00Z"}});
    ask();
    const auto sent = backend.calls("device_request_time");
    // Exactly one call: a single tap must not send the request twice.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["p_target"]["identifier"], kOddName.toStdString());
    // The label is a display name for the child's own page and is not part of what is asked for.
    EXPECT_FALSE(sent[0]["p_target"].contains("label"));
    EXPECT_EQ(vmText("requestLabel"), "Request sent");
    EXPECT_FALSE(askEnabled());
    // The backend speaks UTC and the page shows local time, so the expected text is formatted from
    // the same instant instead of being written as "12:30".
    EXPECT_EQ(text(item(QStringLiteral("kidBlockGoodUntil"))),
              "Good until " + formatTimeOfDayLocal(utc(2026, 3, 2, 12, 30)) + ".");
    render(QStringLiteral("kid-block-sent-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(vmText("requestLabel"), "Pedido enviado");
    render(QStringLiteral("kid-block-sent-pt"));
    setLocale(QStringLiteral("en"));
}

TEST_F(KidBlockPictures, ACooldownDisablesTheButtonUntilItsTime) {
    open(AppRoutes::kidBlockFor(QStringLiteral("game.exe")));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This app is blocked right now");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "game.exe is blocked by this device's rules.");
    // This location gives no reason, so there is no known time at which the block ends, and the
    // opening line is left out rather than shown empty.
    EXPECT_FALSE(item(QStringLiteral("kidBlockOpening"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());

    // A refusal comes back as an ordinary answer with an error name and a time, not as a failed
    // call. The retry time must be later than the manual clock for the button to stay disabled.
    backend.answer("device_request_time", {{"error", "cooldown"}, {"retry_at", "2026-03-02T13:00:00Z"}});
    ask();
    EXPECT_FALSE(askEnabled());
    const QString hint = "You can ask again at " + formatTimeOfDayLocal(utc(2026, 3, 2, 13)) + ".";
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskHint"))), hint);
    EXPECT_TRUE(item(QStringLiteral("kidBlockAskHint"))->isVisible());
    // A read of the list keeps the refusal.
    QSignalSpy read(vm(), SIGNAL(changed()));
    // The spy is already attached at this point, so the change that the new read causes cannot be
    // missed. The hint is compared again only after that signal; otherwise the check could pass
    // before the list had come back.
    QMetaObject::invokeMethod(vm(), "start");
    ASSERT_TRUE(waitUntil([&] { return read.count() >= 1; }, "the list read again"));
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskHint"))), hint);
    renderBoth(QStringLiteral("kid-block-cooldown"));
}

// No rule set is applied here, so there is no domain rule a request could name. The page explains
// that instead of offering the button.
TEST_F(KidBlockPictures, ABlockedSiteAsksNoTimeAndOpensTheAreaNamingTheSite) {
    open(QStringLiteral("/crianca/bloqueio?site=*.video.example"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This site is blocked right now");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "video.example is blocked by this device's rules.");
    EXPECT_TRUE(item(QStringLiteral("kidBlockNotAnApp"))->isVisible());
    // The area is told which site the guardian came for.
    const auto area = matchRoute(vmText("guardianLocation"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->route->name, "kid-guardian-area");
    // The leading "*." of the pattern is gone: the area gets the plain site name, the same one the
    // message shows.
    EXPECT_EQ(kidGuardianAreaArgs(*area).site, "video.example");
    EXPECT_FALSE(kidGuardianAreaArgs(*area).app);
    renderBoth(QStringLiteral("kid-block-site"));
}

// A hit whose rule the page cannot name (it came before the app held the new
// rules) still asks by the domain rule that blocks the site.
TEST_F(KidBlockPictures, ASiteBlockedByADomainRuleAsksForTimeOnThatRule) {
    // The one difference from the previous test that matters is this applied rule: with it, a site
    // has something to ask about.
    apply(blockingVideoSites());
    *clock.now = localNoon();
    // Pending from noon for 1800 seconds, so it lapses at 12:30 local time. The empty app name is
    // a filler for the target replaced on the next line.
    json row = requestRow("tr-site", "pending", QString(), localNoon(), localNoon().addSecs(1800));
    row["target"] = {{"type", "domain"}, {"pattern", "*.video.example"}};
    backend.answer("device_request_time", row);
    // The location names a subdomain and no rule. The page has to find the rule itself by matching
    // m.video.example against "*.video.example", and the message then shows the rule's site.
    open(QStringLiteral("/crianca/bloqueio?site=m.video.example"));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This site is blocked right now");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "video.example is blocked by this device's rules.");
    EXPECT_FALSE(item(QStringLiteral("kidBlockNotAnApp"))->isVisible());
    ask();
    ASSERT_EQ(backend.calls("device_request_time").size(), 1);
    // What goes out is the rule's pattern, not the subdomain that was opened, so a grant covers
    // what the rule blocks.
    EXPECT_EQ(backend.calls("device_request_time").front()["p_target"],
              json({{"type", "domain"}, {"pattern", "*.video.example"}}));
    EXPECT_EQ(vmText("requestLabel"), "Request sent");
    renderBoth(QStringLiteral("kid-block-site-request"));
}

// The guardian's side no longer blocks the site: the refusal speaks of the site.
TEST_F(KidBlockPictures, ASiteTheGuardianNoLongerBlocksIsCalledASite) {
    apply(blockingVideoSites());
    *clock.now = localNoon();
    // The local rule still blocks the site, which is why the button starts out enabled; just the
    // backend's answer says otherwise.
    backend.answer("device_request_time", {{"error", "not_blocked"}});
    open(QStringLiteral("/crianca/bloqueio?site=m.video.example"));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    ask();
    // This kind of refusal does not keep the button, unlike an offline one: asking again would get
    // the same answer.
    EXPECT_FALSE(askEnabled());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskHint"))),
              "This site is not in a rule from the grown-up who looks after you.");
    renderBoth(QStringLiteral("kid-block-site-not-blocked"));
}

// The guardian released the site: the page says until when it is open, and
// once that time has passed it is the blocked page again, in a new page too.
TEST_F(KidBlockPictures, AReleasedSiteIsOpenUntilItsGrantEndsAndBlockedAgainAfter) {
    // The blocking rule stays in the set next to the grant. While the grant lasts it wins by
    // priority, 100 against 10, and once it has expired the block applies again with no new
    // document.
    RuleSetDocument document = blockingVideoSites();
    Rule grant;
    // Matches the command id "cmd-1" in the request row below, with "grant-" in front. That is how
    // the page ties the rule to the request it came from.
    grant.id = QStringLiteral("grant-cmd-1");
    grant.action = RuleAction::allow;
    grant.priority = 100;
    grant.target = DomainTarget{QStringLiteral("*.video.example")};
    // Ends at 12:15 local time. The acknowledgement at noon plus 15 minutes gives the same moment,
    // so both ways of finding the end agree here.
    grant.expiresAt = localNoon().addSecs(15 * 60);
    grant.source = QStringLiteral("guardian");
    document.rules.push_back(grant);
    apply(document);
    // Asked for at 11:58 and due to lapse at 12:28. That later time belongs to the request and
    // must not be taken for the end of the release, which is 12:15.
    json row = requestRow("tr-site", "approved", QString(), localNoon().addSecs(-120), localNoon().addSecs(1680));
    row["target"] = {{"type", "domain"}, {"pattern", "*.video.example"}};
    row["command"] = {{"id", "cmd-1"},
                      {"delivered_at", localNoon().toString(Qt::ISODateWithMs).toStdString()},
                      {"acked_at", localNoon().toString(Qt::ISODateWithMs).toStdString()}};
    // Replaces the empty list from SetUp, so it has to be set before the page is opened and reads
    // it.
    backend.answer("device_time_requests", json::array({row}));
    *clock.now = localNoon().addSecs(5 * 60);

    open(QStringLiteral("/crianca/bloqueio?site=m.video.example"));
    // The other tests wait for an enabled button, but during a release it stays disabled, so the
    // granted flag is the sign of a finished read here.
    ASSERT_TRUE(waitUntil([&] { return vm()->property("granted").toBool(); }, "the list naming the grant read"));
    const QString until = formatTimeOfDayLocal(localNoon().addSecs(15 * 60));
    // Open, not blocked: no request is offered for a site already open.
    const auto openUntil = [&](const char* title, const QString& message) {
        EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), title);
        EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), message);
        EXPECT_FALSE(item(QStringLiteral("kidBlockAskButton"))->isVisible());
        EXPECT_FALSE(askEnabled());
        EXPECT_FALSE(item(QStringLiteral("kidBlockRequestState"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("kidBlockGoodUntil"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("kidBlockOpening"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("kidBlockNotAnApp"))->isVisible());
    };
    openUntil("Unblocked for 15 minutes", "video.example is open until " + until + ".");
    render(QStringLiteral("kid-block-site-released-en"));
    setLocale(QStringLiteral("pt"));
    openUntil("Liberado por 15 minutos", "video.example está liberado até às " + until + ".");
    render(QStringLiteral("kid-block-site-released-pt"));
    setLocale(QStringLiteral("en"));
    // A moment before its end it is still open.
    clock.advanceSeconds(10 * 60 - 1);
    // The typed model is needed for readAsync(), which can be awaited. The clock now stands at
    // 12:14:59, one second before the end.
    auto* model = qobject_cast<KidBlockViewModel*>(vm());
    ASSERT_NE(model, nullptr);
    await(model->readAsync());
    openUntil("Unblocked for 15 minutes", "video.example is open until " + until + ".");

    // The grant ends; the next look at the page (a read of the list) finds it over.
    clock.advanceSeconds(2);
    // The clock is at 12:15:01 now. The backend still returns the same approved row, so the change
    // on the page comes from the time alone.
    await(model->readAsync());
    // Used for the page that was open when the release ended and for a newly opened one, so that
    // both have to reach the same state.
    const auto blockedAgain = [&] {
        EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "This site is blocked right now");
        EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "video.example is blocked by this device's rules.");
        EXPECT_TRUE(item(QStringLiteral("kidBlockAskButton"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("kidBlockRequestState"))->isVisible());
        EXPECT_FALSE(item(QStringLiteral("kidBlockGoodUntil"))->isVisible());
        EXPECT_EQ(vmText("requestLabel"), "Ask for 15 minutes");
        EXPECT_TRUE(askEnabled());
    };
    blockedAgain();
    // The app started again after the grant: the same.
    open(QStringLiteral("/crianca/bloqueio?site=m.video.example"));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    blockedAgain();
}

TEST_F(KidBlockPictures, AModeBlockNamesTheModeAndOpensWhenItEnds) {
    *clock.now = localNoon();
    RuleSetDocument document = parentalDocument();
    // The mode runs from 08:00 to 18:30 and the clock stands at noon, so the block opens at 18:30.
    // The mode's end comes from this schedule, since the location carries just its name.
    document.modes.push_back(ModeDefinition{QStringLiteral("m-school"), QStringLiteral("Escola"), true,
                                            mondays(8 * 60, 18 * 60 + 30)});
    apply(document);
    open(QStringLiteral("/crianca/bloqueio?app=game.exe&motivo=mode&modo=Escola"));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Escola mode");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "game.exe stays away while this mode is on.");
    // Read as the enum and not as a number, so reordering the values does not break the check.
    EXPECT_EQ(vm()->property("iconKind").value<KidBlockViewModel::IconKind>(), KidBlockViewModel::IconKind::Mode);
    EXPECT_TRUE(item(QStringLiteral("kidBlockOpening"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "at 18:30");
    // Coins do not end this block: the note, not the trade.
    EXPECT_TRUE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());
    EXPECT_FALSE(item(QStringLiteral("kidBlockTrade"))->isVisible());
    EXPECT_EQ(vmText("requestLabel"), "Ask for 15 minutes");
    render(QStringLiteral("kid-block-mode-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Modo Escola");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))),
              "game.exe fica guardado enquanto este modo estiver ligado.");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "às 18:30");
    render(QStringLiteral("kid-block-mode-pt"));
}

TEST_F(KidBlockPictures, AScheduledRuleNamesTheLabelledAppAndOpensAtTheWindowsEnd) {
    *clock.now = localNoon();
    // The location built below carries the id of this rule, and through it the page finds both the
    // label and the schedule.
    RuleSetDocument document = parentalDocument();
    Rule school;
    school.id = QStringLiteral("r-school");
    school.action = RuleAction::block;
    school.priority = 10;
    school.target = AppTarget{RulePlatform::windows, QStringLiteral("minecraft.exe"), QStringLiteral("Minecraft")};
    // From 07:30 to 17:45, which is 450 to 1065 minutes after midnight. The window says when the
    // app is blocked, so at noon the next opening is its end, 17:45, and not its start.
    school.schedule = mondays(7 * 60 + 30, 17 * 60 + 45);
    document.rules.push_back(school);
    apply(document);
    // The hit names the executable; the rule's label is what the child reads.
    open(AppRoutes::kidBlockFor(QStringLiteral("minecraft.exe"), LaunchBlockReason::rule, school.id));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Outside the agreed hours");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "Minecraft is outside the agreed hours right now.");
    EXPECT_EQ(vm()->property("iconKind").value<KidBlockViewModel::IconKind>(), KidBlockViewModel::IconKind::Schedule);
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "at 17:45");
    EXPECT_TRUE(item(QStringLiteral("kidBlockCoinsNote"))->isVisible());
    const auto guardian = matchRoute(vmText("guardianLocation"));
    ASSERT_TRUE(guardian);
    const auto args = kidGuardianAreaArgs(*guardian);
    // The identifier and the label travel as separate values: the area needs the executable to act
    // on and the label to show. In the quota test above the two were equal.
    EXPECT_EQ(args.app, "minecraft.exe");
    EXPECT_EQ(args.label, "Minecraft");
    render(QStringLiteral("kid-block-schedule-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item(QStringLiteral("kidPageTitle"))), "Fora do horário combinado");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockMessage"))), "Minecraft está fora do horário combinado agora.");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockOpeningTime"))), "às 17:45");
    render(QStringLiteral("kid-block-schedule-pt"));
}

// The backend goes out of reach after the list was read: the request is not
// kept for later; the child sees why and asks again by hand once it is back.
TEST_F(KidBlockPictures, AnOfflineRequestWarnsUnderAnEnabledButtonAndGoesOutOnlyWhenAskedAgain) {
    // A server of its own rather than the fixture's backend, because this test has to destroy it
    // and bring it back.
    auto server = std::make_unique<BackendServer>();
    ASSERT_TRUE(server->start());
    // Remembered while the server still exists. The gateway keeps the address it was built with,
    // so the second server has to listen on this same port.
    const quint16 serverPort = quint16(server->url().port());
    backend::BackendConfig config;
    config.url = server->url();
    config.publishableKey = server->key();
    config.requestTimeout = kPatience;
    auto gateway = std::make_shared<SupabaseKidCloudGateway>(config);
    // Refused earlier; its wait is over.
    json earlier =
        requestRow("tr-0", "denied", QStringLiteral("game.exe"), utc(2026, 3, 2, 10), utc(2026, 3, 2, 10, 30));
    // Already past on the manual clock, so the earlier refusal leaves its notice but no longer
    // disables the button.
    earlier["retry_at"] = "2026-03-02T11:00:00Z";
    const json listed = json::array({earlier});
    // Used for both servers. The handler holds its own copy of the list, so the restarted server
    // returns the same rows as the first.
    auto serve = [&](BackendServer& s) {
        s.setRpc("device_time_requests", [listed](const json&) { return BackendServer::rpcResult(listed); });
    };
    serve(*server);
    usePort(gateway);
    open(AppRoutes::kidBlockFor(QStringLiteral("game.exe")));
    ASSERT_TRUE(waitUntil([&] { return askEnabled(); }));
    const QString notice = QStringLiteral("Not this time. You can ask again later.");
    EXPECT_EQ(vmText("requestNotice"), notice);

    // Destroying the server closes its port, so the next call fails to connect instead of getting
    // an answer.
    server.reset();
    ask();
    const QString offline = QStringLiteral("No internet right now, so the request did not go out. Try again.");
    EXPECT_TRUE(askEnabled());
    EXPECT_EQ(vmText("requestLabel"), "Ask for 15 minutes");
    // A warning has an item of its own, apart from the kidBlockAskHint used for a plain
    // explanation such as a cooldown.
    EXPECT_TRUE(item(QStringLiteral("kidBlockAskWarning"))->isVisible());
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskWarning"))), offline);
    EXPECT_TRUE(vm()->property("requestHintWarning").toBool());
    // A read that fails keeps the list and the refusal.
    auto* model = qobject_cast<KidBlockViewModel*>(vm());
    ASSERT_NE(model, nullptr);
    // The server is still gone, so this read fails. The notice comes from the list read earlier
    // and the warning from the failed request, and both must outlast the failure.
    await(model->readAsync());
    EXPECT_EQ(vmText("requestNotice"), notice);
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskWarning"))), offline);
    render(QStringLiteral("kid-block-offline-en"));
    setLocale(QStringLiteral("pt"));
    EXPECT_EQ(text(item(QStringLiteral("kidBlockAskWarning"))),
              "Sem internet agora: o pedido não saiu. Tente de novo.");
    render(QStringLiteral("kid-block-offline-pt"));
    setLocale(QStringLiteral("en"));

    // Back on the same address: nothing went out meanwhile; asking again does.
    server = std::make_unique<BackendServer>();
    ASSERT_TRUE(server->start(serverPort));
    serve(*server);
    server->setRpc("device_request_time", [](const json&) {
        return BackendServer::rpcResult(requestRow("tr-1", "pending", QStringLiteral("game.exe"),
                                                       utc(2026, 3, 2, 12), utc(2026, 3, 2, 12, 30)));
    });
    ask();
    // Counted on the new server, which has seen nothing from before. Had the offline request been
    // stored and sent on reconnecting, there would be two calls.
    EXPECT_EQ(server->rpcCalls("device_request_time").size(), 1);
    EXPECT_FALSE(askEnabled());
    EXPECT_EQ(vmText("requestLabel"), "Request sent");
    EXPECT_FALSE(item(QStringLiteral("kidBlockAskWarning"))->isVisible());
    // The new pending request takes the place of the denied one as the state shown, so the old
    // notice goes away together with the offline warning.
    EXPECT_EQ(vmText("requestNotice"), "");
    EXPECT_EQ(text(item(QStringLiteral("kidBlockGoodUntil"))),
              "Good until " + formatTimeOfDayLocal(utc(2026, 3, 2, 12, 30)) + ".");
}

}  // namespace
}  // namespace murvello::testing
