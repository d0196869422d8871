/*
 * Sends block events through a real ShieldTrigger into a fake navigator and a fake window, then
 * checks which page opened, what it was given and whether the window was put back. The trigger
 * asks for focus, mode and rules through callbacks that read the fixture's fields, so a test sets
 * those before it sends a hit. An opened page stays open until its completer is settled, which
 * lets the trigger's waiting task go on and clean up. The checks run with no event loop in
 * between, so delivery and resumption must happen within the call. The last tests cover the QML
 * navigator and two small listeners.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "entry/password_recovery_listener.h"
#include "navigation/root_navigator.h"
#include "entry/shield_trigger.h"
#include "kid_fake_adapter.h"
#include "util/completer.h"

using namespace murvello;

namespace {

// The navigation stack: records what is opened; each page stays open until
// the test closes it (or makes it fail).
class FakeNavigator : public QObject, public RootNavigator {
public:
    // One entry per opened page. The completer is shared between this record, through which the
    // test closes the page, and the suspended task waiting on it.
    struct Opened {
        QString location;  // empty for the shield
        std::optional<Rule> rule;
        std::optional<RuleTarget> target;
        std::shared_ptr<platform::Completer<void>> closed;
    };
    // Set to false to act as an app whose navigation stack does not exist yet.
    bool stack = true;
    std::vector<Opened> opened;

    // Pages a test leaves open close with it, so no waiting task outlives the test.
    ~FakeNavigator() override {
        // Skips pages the test has already closed or failed, so that none is settled twice.
        for (auto& page : opened) {
            if (!page.closed->isDone()) page.closed->complete();
        }
    }

    bool hasStack() const override { return stack; }
    QCoro::Task<void> showShield(std::optional<Rule> rule, RuleTarget target) override {
        opened.push_back({QString(), rule, target, platform::Completer<void>::create()});
        // The task keeps its own pointer while suspended. A reference into the vector could dangle
        // once another page is added and the storage moves.
        auto closed = opened.back().closed;
        co_await *closed;
    }
    QCoro::Task<void> push(QString location) override {
        // A route page has a location but neither rule nor target, which is how the tests tell it
        // from a shield.
        opened.push_back({location, std::nullopt, std::nullopt, platform::Completer<void>::create()});
        auto closed = opened.back().closed;
        co_await *closed;
    }
    void go(QString location) override { wentTo << location; }
    // Needs at least one opened page, and the latest one still open. The waiting task resumes
    // inside this call.
    void closeLast() { opened.back().closed->complete(); }
    QStringList wentTo;
};

struct Window {
    // The flag holds the current state and the counters hold the calls, so a release that never
    // came can be told from one that was undone later.
    bool alwaysOnTop = false;
    int broughtToFront = 0;
    int released = 0;
};

// Member order matters. The trigger is destroyed first, then the navigator, whose destructor
// closes leftover pages. That can still release the window, so the window must outlive the
// navigator. The callbacks capture this object's address, so it must not be copied or moved.
struct Fixture {
    StreamSource<EnforcementEvent> events;
    std::optional<RuleSetDocument> applied;
    bool focus = false;
    EconomyMode mode = EconomyMode::personal;
    Window window;
    FakeNavigator navigator;
    std::unique_ptr<ShieldTrigger> trigger;

    Fixture() {
        ShieldTriggerSetup setup;
        setup.events = events.stream();
        // A callback rather than a value, so a document replaced in mid-test applies to the next
        // hit.
        setup.appliedDocument = [this] { return applied; };
        setup.focusRunning = [this] { return focus; };
        setup.economyMode = [this] { return mode; };
        setup.platform = [] { return RulePlatform::windows; };
        // Returns true only if this call put the window on top. The trigger releases the window
        // only in that case, so a window that was already on top is left alone.
        setup.bringToFront = [this] {
            ++window.broughtToFront;
            const bool switched = !window.alwaysOnTop;
            window.alwaysOnTop = true;
            return switched;
        };
        setup.releaseAlwaysOnTop = [this] {
            ++window.released;
            window.alwaysOnTop = false;
        };
        // The same object is passed twice, once as a QObject and once through the navigator
        // interface, which is not a QObject itself.
        setup.navigatorObject = &navigator;
        setup.navigator = &navigator;
        trigger = std::make_unique<ShieldTrigger>(std::move(setup));
    }

    // Leaving out the type makes the trigger depend on the rule id, and leaving out both gives it
    // nothing to show.
    void hit(QString target, std::optional<BlockHitTargetType> type, std::optional<QString> ruleId = std::nullopt) {
        events.add(BlockHitEvent{QDateTime::currentDateTimeUtc(), std::move(target), std::move(ruleId), type});
    }
};

Rule rule(QString id, RuleTarget target) {
    Rule r;
    r.id = std::move(id);
    r.target = std::move(target);
    return r;
}

RuleSetDocument documentWith(std::vector<Rule> rules) {
    RuleSetDocument document;
    document.rulesetId = QStringLiteral("6f1c2a9e-3b7d-4c21-9a55-0d8e4f7b1a23");
    document.rules = std::move(rules);
    return document;
}

}  // namespace

TEST(EntryShieldTrigger, OneShieldAtATimeAndTheWindowReleasedOnlyIfTheShieldRaisedIt) {
    Fixture f;
    f.hit(QStringLiteral("game.exe"), BlockHitTargetType::app);
    // An assertion rather than an expectation, because the lines below index the first page.
    ASSERT_EQ(f.navigator.opened.size(), 1u);
    EXPECT_TRUE(f.trigger->shieldUp());
    EXPECT_TRUE(f.window.alwaysOnTop);
    // The target is built from the hit: the identifier is the name received, the platform comes
    // from the setup callback, and there is no label to add.
    const auto* app = std::get_if<AppTarget>(&*f.navigator.opened[0].target);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->identifier, QStringLiteral("game.exe"));
    EXPECT_EQ(app->platform, RulePlatform::windows);
    EXPECT_EQ(app->label, std::nullopt);

    // A second hit while the shield is up is dropped, not queued.
    f.hit(QStringLiteral("other.exe"), BlockHitTargetType::app);
    EXPECT_EQ(f.navigator.opened.size(), 1u);
    f.navigator.closeLast();
    EXPECT_FALSE(f.trigger->shieldUp());
    EXPECT_EQ(f.window.released, 1);
    EXPECT_FALSE(f.window.alwaysOnTop);
    EXPECT_EQ(f.navigator.opened.size(), 1u);

    // After it closed the next hit opens it again; a window already always on
    // top stays so.
    f.window.alwaysOnTop = true;
    f.hit(QStringLiteral("example.com"), BlockHitTargetType::domain);
    ASSERT_EQ(f.navigator.opened.size(), 2u);
    f.navigator.closeLast();
    // Still 1 from the first shield. The window was on top before this hit, so the trigger had
    // nothing to undo.
    EXPECT_EQ(f.window.released, 1);
    EXPECT_TRUE(f.window.alwaysOnTop);
}

TEST(EntryShieldTrigger, DroppedHitsShowNothingAndTouchNoWindow) {
    Fixture f;
    f.applied = documentWith({rule(QStringLiteral("r-site"), DomainTarget{QStringLiteral("*.example.com")})});

    // Each condition is put back before the next hit, so just one cause at a time explains the
    // drop.
    f.focus = true;
    f.hit(QStringLiteral("example.com"), BlockHitTargetType::domain);
    f.focus = false;
    f.navigator.stack = false;
    f.hit(QStringLiteral("example.com"), BlockHitTargetType::domain);
    f.navigator.stack = true;
    // Without a type the rule decides; one the document lacks, or none, shows nothing.
    f.hit(QStringLiteral("example.com"), std::nullopt, QStringLiteral("r-gone"));
    f.hit(QStringLiteral("example.com"), std::nullopt);
    // With no document at all, even a rule id that was valid a moment ago cannot be looked up.
    f.applied.reset();
    f.hit(QStringLiteral("example.com"), std::nullopt, QStringLiteral("r-site"));
    // Other events are not hits.
    f.events.add(ServiceHealthEvent{});

    EXPECT_TRUE(f.navigator.opened.empty());
    // Zero shows that the decision to drop comes before the window is touched.
    EXPECT_EQ(f.window.broughtToFront, 0);
    EXPECT_FALSE(f.trigger->shieldUp());
    // Nothing was kept for later.
    f.hit(QStringLiteral("example.com"), BlockHitTargetType::domain);
    // One page, not six: the five hits dropped above were not queued.
    EXPECT_EQ(f.navigator.opened.size(), 1u);
}

TEST(EntryShieldTrigger, TheShieldIsForWhatWasAskedFor) {
    struct Case {
        const char* name;
        QString target;
        std::optional<BlockHitTargetType> type;
        std::optional<QString> ruleId;
        QString expectedJson;
        // Unset means the shield still opens but without a rule, as for an app hit whose rule id
        // is not in the document.
        std::optional<QString> expectedRule;
    };
    const Rule siteRule = rule(QStringLiteral("r-site"), DomainTarget{QStringLiteral("*.example.com")});
    // Its hit has no type, so the rule supplies the target. The shield is then for the category
    // and not for the host that was received.
    const Rule categoryRule = rule(QStringLiteral("r-cat"), CategoryTarget{QStringLiteral("social")});
    const Case cases[] = {
        // The host name exactly as received, whatever pattern the rule has.
        {"domain hit", QStringLiteral("www.Example.com"), BlockHitTargetType::domain, QStringLiteral("r-site"),
         QStringLiteral(R"({"type":"domain","pattern":"www.Example.com"})"), QStringLiteral("r-site")},
        {"category rule", QStringLiteral("feed.social.test"), std::nullopt, QStringLiteral("r-cat"),
         QStringLiteral(R"({"type":"category","category":"social"})"), QStringLiteral("r-cat")},
        {"app without known rule", QStringLiteral("game.exe"), BlockHitTargetType::app, QStringLiteral("r-gone"),
         QStringLiteral(R"({"type":"app","platform":"windows","identifier":"game.exe"})"), std::nullopt},
    };
    for (const Case& c : cases) {
        // A new fixture per case, because the shield left open by one case would make the trigger
        // drop the next hit.
        Fixture f;
        f.applied = documentWith({siteRule, categoryRule});
        f.hit(c.target, c.type, c.ruleId);
        ASSERT_EQ(f.navigator.opened.size(), 1u) << c.name;
        const auto& opened = f.navigator.opened.front();
        EXPECT_TRUE(opened.location.isEmpty()) << c.name;
        // Comparing the JSON text checks the kind of target and its fields in one step.
        EXPECT_EQ(QString::fromStdString(ruleTargetToJson(*opened.target).dump()), c.expectedJson) << c.name;
        EXPECT_EQ(opened.rule ? std::optional(opened.rule->id) : std::nullopt, c.expectedRule) << c.name;
    }
}

TEST(EntryShieldTrigger, APairedKidDeviceOpensTheKidBlockScreen) {
    Fixture f;
    // In this mode the trigger pushes a route instead of showing the shield, so the checks below
    // look at the location.
    f.mode = EconomyMode::kid;
    f.applied = documentWith({rule(QStringLiteral("r-game"), AppTarget{RulePlatform::windows, "game.exe", {}})});
    f.hit(QStringLiteral("game.exe"), BlockHitTargetType::app, QStringLiteral("r-game"));
    ASSERT_EQ(f.navigator.opened.size(), 1u);
    EXPECT_EQ(f.navigator.opened[0].location, QStringLiteral("/crianca/bloqueio?app=game.exe&motivo=rule&regra=r-game"));
    // The window is raised and released here just as it is for the shield.
    EXPECT_TRUE(f.window.alwaysOnTop);
    f.navigator.closeLast();
    EXPECT_FALSE(f.window.alwaysOnTop);

    // Without a known rule only the app; a domain hit names the host as a
    // site, never as an app of that name.
    f.hit(QStringLiteral("game.exe"), BlockHitTargetType::app);
    // Closing between hits is required, as a hit that arrives while a page is open is dropped.
    f.navigator.closeLast();
    f.hit(QStringLiteral("a&b.example"), BlockHitTargetType::domain);
    ASSERT_EQ(f.navigator.opened.size(), 3u);
    EXPECT_EQ(f.navigator.opened[1].location, QStringLiteral("/crianca/bloqueio?app=game.exe"));
    // The ampersand in the host is escaped as %26, otherwise it would begin a new query parameter.
    EXPECT_EQ(f.navigator.opened[2].location, QStringLiteral("/crianca/bloqueio?site=a%26b.example"));
    f.navigator.closeLast();

    // An app name never changes the route's query.
    f.hit(QStringLiteral("My Game #1=x&y.exe"), BlockHitTargetType::app);
    ASSERT_EQ(f.navigator.opened.size(), 4u);
    // The space becomes a plus sign, and the number sign, equals sign and ampersand become %23,
    // %3D and %26. The whole name therefore stays a single value.
    EXPECT_EQ(f.navigator.opened[3].location, QStringLiteral("/crianca/bloqueio?app=My+Game+%231%3Dx%26y.exe"));
    f.navigator.closeLast();

    // A site blocked by a domain or a category rule carries that rule, so the
    // page explains the site's block.
    f.applied = documentWith({rule(QStringLiteral("r-site"), DomainTarget{QStringLiteral("*.youtube.com")}),
                              rule(QStringLiteral("r-cat"), CategoryTarget{QStringLiteral("social")})});
    f.hit(QStringLiteral("www.youtube.com"), BlockHitTargetType::domain, QStringLiteral("r-site"));
    f.navigator.closeLast();
    // No type is given, yet the category rule is enough to treat the name as a site. The route
    // names the host received, not the category.
    f.hit(QStringLiteral("feed.social.test"), std::nullopt, QStringLiteral("r-cat"));
    ASSERT_EQ(f.navigator.opened.size(), 6u);
    EXPECT_EQ(f.navigator.opened[4].location,
              QStringLiteral("/crianca/bloqueio?site=www.youtube.com&motivo=rule&regra=r-site"));
    EXPECT_EQ(f.navigator.opened[5].location,
              QStringLiteral("/crianca/bloqueio?site=feed.social.test&motivo=rule&regra=r-cat"));
}

TEST(EntryShieldTrigger, AFailingPageStillClearsTheShieldAndReleasesTheWindow) {
    Fixture f;
    f.hit(QStringLiteral("game.exe"), BlockHitTargetType::app);
    ASSERT_TRUE(f.trigger->shieldUp());
    // The wait inside the trigger's task now throws instead of returning, and the cleanup has to
    // run on that path too.
    f.navigator.opened.back().closed->fail(std::make_exception_ptr(std::runtime_error("rota quebrada")));
    EXPECT_FALSE(f.trigger->shieldUp());
    EXPECT_EQ(f.window.released, 1);
    // A flag left set by the failure would drop this hit, so a second page proves that it was
    // cleared.
    f.hit(QStringLiteral("game.exe"), BlockHitTargetType::app);
    EXPECT_EQ(f.navigator.opened.size(), 2u);

    // The trigger going first (the root screen closed) while its shield is up.
    f.trigger.reset();
    f.navigator.closeLast();
    EXPECT_EQ(f.window.released, 2);
}

TEST(EntryShieldTrigger, QmlNavigatorHandsPagesToQmlAndHearsThemClose) {
    QmlRootNavigator navigator;
    QSignalSpy shields(&navigator, &QmlRootNavigator::shieldRequested);
    QSignalSpy pushes(&navigator, &QmlRootNavigator::pushRequested);
    bool shieldClosed = false;
    // The navigator and flag are passed as parameters because those are copied into the
    // coroutine's frame. Captures would stay in the lambda object and depend on its lifetime.
    auto waitShield = [](QmlRootNavigator* nav, bool* done) -> QCoro::Task<void> {
        auto showing = nav->showShield(std::nullopt, DomainTarget{QStringLiteral("example.com")});
        co_await showing;
        *done = true;
    };
    // Runs up to the first suspension, so the signal has already been sent when this returns. The
    // coroutine continues although the returned task is dropped.
    waitShield(&navigator, &shieldClosed);
    ASSERT_EQ(shields.count(), 1);
    // The signal's first argument is the page number and its second the map of properties for QML.
    const QVariantMap shield = shields.at(0).at(1).toMap();
    EXPECT_EQ(shield.value(QStringLiteral("targetType")).toString(), QStringLiteral("domain"));
    EXPECT_EQ(shield.value(QStringLiteral("display")).toString(), QStringLiteral("example.com"));
    EXPECT_EQ(shield.value(QStringLiteral("target")).toMap().value(QStringLiteral("pattern")).toString(),
              QStringLiteral("example.com"));
    // Without a rule the key is missing, not present with an empty value.
    EXPECT_FALSE(shield.contains(QStringLiteral("ruleId")));
    EXPECT_FALSE(shieldClosed);
    // QML reports a closed page by the number it was given, and that ends the matching wait.
    navigator.pageClosed(shields.at(0).at(0).toInt());
    EXPECT_TRUE(shieldClosed);

    // A page QML closes while it is being asked for, and one it cannot open.
    QObject::connect(&navigator, &QmlRootNavigator::pushRequested, &navigator,
                     [&navigator](int page, const QString&) { navigator.pageClosed(page); });
    // Here the page closes inside the signal, before push() has begun to wait. The wait must then
    // finish at once, or the caller would hang.
    bool pushed = false;
    auto waitPush = [](QmlRootNavigator* nav, bool* done) -> QCoro::Task<void> {
        auto pushing = nav->push(QStringLiteral("/crianca/bloqueio?app=x"));
        co_await pushing;
        *done = true;
    };
    waitPush(&navigator, &pushed);
    EXPECT_TRUE(pushed);
    // Both the shield and the pushed page are gone from the navigator's records.
    EXPECT_EQ(navigator.openPages(), 0);
}

TEST(EntryLaunchActionListener, AsksOnceAndChangesNothing) {
    auto adapter = std::make_shared<kid_test::FakeKidAdapter>();
    LaunchActionListener listener(adapter);
    // The fake adapter is left as constructed, and asking it must not count as an action seen.
    listener.consumePending();
    EXPECT_EQ(listener.actionsSeen(), 0);
}

TEST(EntryPasswordRecovery, ARecoveryLinkOpensTheResetPageOnceTheStackExists) {
    StreamSource<bool> requests;
    FakeNavigator navigator;
    navigator.stack = false;
    PasswordRecoveryListener listener(requests.stream(), &navigator, &navigator);
    // Before the stack exists: nowhere, and not remembered.
    requests.add(true);
    navigator.stack = true;
    // The stack appearing does not replay the earlier request, so a recovery link that came too
    // early leads nowhere.
    EXPECT_TRUE(navigator.wentTo.isEmpty());
    requests.add(true);
    requests.add(true);
    // Two requests give two navigations; repeats are not merged.
    EXPECT_EQ(navigator.wentTo, (QStringList{"/auth/reset-password", "/auth/reset-password"}));
}
