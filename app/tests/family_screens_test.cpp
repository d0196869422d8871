/*
 * Checks the guardian's family cards first as plain data built at a fixed instant, then on the
 * hosted QML screen driven by taps and field values. FamilyScreens starts the backend and a
 * FamilyWorld in SetUp; a test sets canned replies and cached rows, calls open(), and reads back
 * item properties, the view model's pushes and the calls the backend recorded. A repository
 * override has to be in the scope before open(), because open() builds the port from that scope.
 * Loading, pages and replies finish through the event loop, so the tests wait for conditions
 * instead of reading at once. FamilyPictures reuses the same set-up to render screen states in two
 * languages.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

#include "features/family/family_logic.h"
#include "features/family/family_view_model.h"
#include "features/family/invite_view_model.h"
#include "family_test_support.h"
#include "l10n/l10n.h"
#include "util/completer.h"
#include "screen_test_support.h"
#include "wait_until.h"

// The family screen, the create-family page and the invite screen offscreen,
// against the stand-in backend through the real cached family repository:
// what a guardian sees and what reaches the backend.
namespace murvello::testing {
namespace {

using family::FamilyViewModel;
using family::InviteViewModel;

// The card functions take the present as an argument, so the heartbeat ages in the FamilyCards
// tests are exact to the second. The screen tests reckon their heartbeats from the real clock
// instead.
const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// An empty heartbeat stands for a device that never checked in. Reasons, rule set version and
// revocation keep their defaults, so a case sets just what it is about.
DeviceView deviceAt(std::optional<QDateTime> heartbeat, EnforcementStatus status = EnforcementStatus::active) {
    DeviceView d;
    d.id = QStringLiteral("d1");
    d.name = QStringLiteral("Notebook");
    d.platform = RulePlatform::windows;
    d.enforcementStatus = status;
    d.lastHeartbeatAt = heartbeat;
    return d;
}

// Pins which condition wins when several hold: a revocation beats an active, fresh device, and a
// stale or absent heartbeat beats an active status.
TEST(FamilyCards, PillAndAttentionByDeviceState) {
    struct Case {
        const char* name;
        DeviceView device;
        bool revoked;
        const char* pill;
        bool attention;
    };
    // The 24-hour limit is inclusive: at 86400 s the device is still "protected", at 86401 s it
    // needs attention. The pill and the flag are separate results: an inactive device is
    // "unprotected" without the flag, while a revoked one is "removed" with it.
    const std::vector<Case> cases{
        {"fresh active", deviceAt(kNow.addSecs(-60)), false, "protected", false},
        {"exactly 24 h old is not stale", deviceAt(kNow.addSecs(-86400)), false, "protected", false},
        {"one second older is", deviceAt(kNow.addSecs(-86401)), false, "attention", true},
        {"never heard from", deviceAt(std::nullopt), false, "attention", true},
        {"degraded", deviceAt(kNow.addSecs(-60), EnforcementStatus::degraded), false, "attention", true},
        {"inactive", deviceAt(kNow.addSecs(-60), EnforcementStatus::inactive), false, "unprotected", false},
        {"revoked while active and fresh", deviceAt(kNow.addSecs(-60)), true, "removed", true},
    };
    // The locale belongs to one shared L10n instance, so a test that compares texts sets it first
    // and does not depend on what ran before.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    const auto& texts = l10n::L10n::instance()->catalogue();
    // Each case is copied, because the table is const and the loop writes the revocation time into
    // the device before the member takes its own copy.
    for (auto c : cases) {
        if (c.revoked) c.device.revokedAt = kNow.addSecs(-5);
        const FamilyMemberView ana{QStringLiteral("m1"), QStringLiteral("ana"), MemberRole::dependent,
                                   MemberStatus::active, {c.device}, false};
        const QVariantMap card = family::deviceCardOf(texts, ana, c.device, kNow);
        EXPECT_EQ(card.value("pill").toString(), QString::fromLatin1(c.pill)) << c.name;
        EXPECT_EQ(card.value("attention").toBool(), c.attention) << c.name;
    }
}

TEST(FamilyCards, TextsAvatarAndPendingMembers) {
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
    const auto& texts = l10n::L10n::instance()->catalogue();
    // No heartbeat, a rule set version and two free-text reasons on one device, so a single card
    // shows the signal line, the version chip and the reasons together.
    DeviceView silent = deviceAt(std::nullopt);
    silent.activeRuleSetVersion = 7;
    silent.reasons = {QStringLiteral("VPN off"), QStringLiteral("no admin")};
    // The three members split between two lists: the active one with a device gives the one device
    // card, and the pending and revoked ones, which have no devices, give the two cards of
    // pendingCardsOf.
    const QList<FamilyMemberView> members{
        {QStringLiteral("m1"), QString(), MemberRole::dependent, MemberStatus::active, {silent}, false},
        {QStringLiteral("m2"), QStringLiteral("Bia"), MemberRole::dependent, MemberStatus::pending, {}, false},
        {QStringLiteral("m3"), QStringLiteral("Caio"), MemberRole::guardian, MemberStatus::revoked, {}, true},
    };
    const QVariantList cards = family::deviceCardsOf(texts, members, kNow);
    ASSERT_EQ(cards.size(), 1);
    const QVariantMap card = cards[0].toMap();
    // With an empty member name the title keeps its separator and the avatar letter is empty;
    // building the card must cope with a name that has no first character.
    EXPECT_EQ(card.value("title").toString(), " · Notebook");
    EXPECT_EQ(card.value("letter").toString(), "");
    EXPECT_EQ(card.value("platformGlyph").toString(), family::platformGlyphOf(RulePlatform::windows));
    EXPECT_EQ(card.value("signal").toString(), "Hasn't checked in yet");
    EXPECT_EQ(card.value("chips").toStringList(), (QStringList{"Windows", "Version 7"}));
    // Reasons the app has no wording for pass through unchanged and are joined by one space.
    EXPECT_EQ(card.value("reasons").toString(), "VPN off no admin");
    // The avatar takes a whole character and upper-cases it, so "élodie" gives "É"; cutting the
    // name at its first byte would split the accented letter.
    EXPECT_EQ(family::avatarGraphemeOf(QStringLiteral("élodie")), "É");

    const QVariantList pending = family::pendingCardsOf(texts, members);
    // The order follows the member list, so the pending member is first and the revoked one
    // second.
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].toMap().value("pill").toString(), "Invite pending");
    EXPECT_EQ(pending[1].toMap().value("pill").toString(), "Access revoked");
    // A stopped service, as the device's app reported it, in the card's language
    // (last: a change of language replaces the catalogue `texts` names).
    DeviceView stopped = deviceAt(kNow.addSecs(-60), EnforcementStatus::inactive);
    // One reason is a complete Portuguese sentence and the other a short code. Both are recognised
    // and worded again in the card's language, so the same device reads in English here and in
    // Portuguese after the switch below.
    stopped.reasons = {QStringLiteral("O serviço de proteção do Murvello não está em execução."),
                       QStringLiteral("dns_proxy_down")};
    const FamilyMemberView bia{QStringLiteral("m4"), QStringLiteral("Bia"), MemberRole::dependent,
                               MemberStatus::active, {stopped}, false};
    EXPECT_EQ(family::deviceCardOf(texts, bia, stopped, kNow).value("reasons").toString(),
              "Murvello's protection service is not running. The site filter isn't running");
    l10n::L10n::instance()->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(family::deviceCardOf(l10n::L10n::instance()->catalogue(), bia, stopped, kNow).value("reasons").toString(),
              "O serviço de proteção do Murvello não está em execução. O filtro de sites não está em execução");
    // Puts the shared instance back to English for whatever test runs next in this process.
    l10n::L10n::instance()->setLocale(QStringLiteral("en"));
}

// Hosts the screen over a FamilyWorld. Items of the create and invite pages are looked up through
// pageHost, because those pages open in a popup, whereas item() serves the screen itself.
class FamilyScreens : public ScreenHost {
protected:
    void SetUp() override {
        // The server has to be running before the world is built, since the FamilyWorld
        // constructor makes its client configuration from it.
        ASSERT_TRUE(server.start());
        world = std::make_unique<FamilyWorld>(server);
    }
    // Builds the port, hands it to the screen and shows it, returning once the view model has left
    // Loading. A failed ASSERT in here leaves this helper, not the calling test, which then goes
    // on with the failure recorded.
    void open(bool signedIn) {
        world->start(signedIn);
        hostQml("FamilyScreen {}", 420, 1000);
        // The screen gets a bare pointer; the world keeps ownership of the port, so the world must
        // stay alive while the screen is in use.
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(world->port.get()));
        showHosted();
        ASSERT_TRUE(waitUntil([&] { return vm()->state() != FamilyViewModel::State::Loading; }));
        settle();
    }
    FamilyViewModel* vm() { return view.rootObject()->property("viewModel").value<FamilyViewModel*>(); }
    QObject* pageHost() { return view.rootObject()->property("pageHost").value<QObject*>(); }
    QQuickItem* page() { return pageHost()->property("page").value<QQuickItem*>(); }
    bool pageOpen() { return pageHost()->property("opened").toBool(); }
    QQuickItem* pageItem(const QString& name) { return popupItem(pageHost(), name); }
    // Writes the property directly instead of sending keys, so the value arrives exactly as given,
    // spaces at both ends included.
    void setField(const QString& name, const QString& value) { pageItem(name)->setProperty("text", value); }

    // Declared before the world, which holds a reference to it, so that the world is destroyed
    // first.
    local_backend::BackendServer server;
    std::unique_ptr<FamilyWorld> world;
};

// Creating a family needs an account. Signed out, the button asks for the sign-in route, and
// neither the page nor the backend call may follow.
TEST_F(FamilyScreens, SignedOutCreateOnlyOpensSignIn) {
    open(false);
    EXPECT_EQ(vm()->state(), FamilyViewModel::State::NoFamily);
    EXPECT_TRUE(item("familySignedOutNote")->isVisible());
    EXPECT_EQ(item("familyPrimary")->property("label").toString(), "Create my family");
    // The view model emits navigation as a signal, so the requested route can be checked without a
    // router. The spy must exist before the tap to catch it.
    QSignalSpy pushes(vm(), &FamilyViewModel::pushRequested);
    tap(item("familyPrimary"));
    settle();
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0][0].toString(), "/auth/sign-in");
    EXPECT_FALSE(pageOpen());
    EXPECT_TRUE(server.rpcCalls("create_family").empty());
}

TEST_F(FamilyScreens, SignedInCreatesTheFamilyWithTheTrimmedName) {
    // The reply is the new family's id. That id alone moves the screen on; the members table
    // supplies no member, which is what the empty list at the end relies on.
    server.setRpc("create_family", [](const json&) { return local_backend::BackendServer::rpcResult("f1"); });
    server.setTable("family_members");
    open(true);
    EXPECT_FALSE(item("familySignedOutNote")->isVisible());
    tap(item("familyPrimary"));
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    settle();
    // The field comes filled with a suggestion, so a family can be created without typing.
    EXPECT_EQ(pageItem("createFamilyName")->property("text").toString(), "My family");

    // Only spaces: the field refuses it and nothing is sent.
    setField("createFamilyName", "   ");
    tap(pageItem("createFamilyButton"));
    settle();
    EXPECT_EQ(pageItem("createFamilyName")->property("shownError").toString(),
              "Write a name so you recognise the family later.");
    EXPECT_TRUE(server.rpcCalls("create_family").empty());

    setField("createFamilyName", "  Smiths  ");
    tap(pageItem("createFamilyButton"));
    // The page closes on success, so its closing is the sign that the reply has arrived and the
    // recorded calls can be read.
    ASSERT_TRUE(waitUntil([&] { return !pageOpen(); }));
    ASSERT_EQ(server.rpcCalls("create_family").size(), 1u);
    // The whole JSON object is compared: the two spaces on either side of "Smiths" must be gone,
    // and no other argument may be sent.
    EXPECT_EQ(server.rpcCalls("create_family")[0], (json{{"p_name", "Smiths"}}));
    EXPECT_EQ(view.rootObject()->property("snackText").toString(), "Family created");
    // The stored id switches the screen to the (still empty) member list.
    ASSERT_TRUE(waitUntil([&] { return vm()->state() == FamilyViewModel::State::Members && !vm()->membersLoading(); }));
    settle();
    EXPECT_TRUE(item("familyEmptyList")->isVisible());
    EXPECT_EQ(item("familyPrimary")->property("label").toString(), "Invite a dependent");
    // Nothing in this world's fresh database sets a PIN, so the pill warns about it.
    EXPECT_EQ(item("familyPinPill")->property("label").toString(), "no PIN");
    EXPECT_EQ(item("familyPinPill")->property("tone").toString(), "caution");
}

// The suggested name is sent unchanged. After the refusal the button is free for another try, and
// the screen still has no family because no id was stored.
TEST_F(FamilyScreens, ABackendFailureStaysOnThePageWithItsText) {
    // P0001 is PostgreSQL's code for an exception raised by a function, so this is an answer of
    // the backend and not a broken connection.
    server.setRpc("create_family", [](const json&) {
        return local_backend::BackendServer::restError(400, "P0001", "nome em uso");
    });
    open(true);
    tap(item("familyPrimary"));
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    tap(pageItem("createFamilyButton"));
    ASSERT_TRUE(waitUntil([&] { return pageItem("createFamilyError")->isVisible(); }));
    // The backend's own words go to the log, not to the English interface.
    EXPECT_EQ(pageItem("createFamilyError")->property("body").toString(),
              "Couldn't create the family: Something went wrong. Try again.");
    EXPECT_TRUE(pageOpen());
    EXPECT_FALSE(pageItem("createFamilyButton")->property("busy").toBool());
    EXPECT_EQ(vm()->state(), FamilyViewModel::State::NoFamily);
}

// The creation waits at the gate before it reaches the backend.
class GatedFamily : public CachedFamilyRepository {
public:
    using CachedFamilyRepository::CachedFamilyRepository;
    // Until complete() is called, createFamily stays suspended here, which gives a test time to
    // act while the page is busy.
    std::shared_ptr<platform::Completer<void>> gate = platform::Completer<void>::create();

    QCoro::Task<> createFamily(QString name) override {
        // The coroutine holds its own reference, so the completer lives through the await whatever
        // happens to the member.
        auto open = gate;
        co_await *open;
        auto create = CachedFamilyRepository::createFamily(name);
        co_await std::move(create);
        finished = true;
    }
    // Set once the whole creation has returned. The stored id can reach the screen earlier than
    // that, so the Members state alone does not show that the call is over.
    bool finished = false;
};

// Leaving the page gives up its message, not the request: the creation still reaches the backend
// once and the screen still moves to the members.
TEST_F(FamilyScreens, LeavingThePageWhileCreatingShowsNoSnackButTheFamilyAppears) {
    server.setRpc("create_family", [](const json&) { return local_backend::BackendServer::rpcResult("f1"); });
    server.setTable("family_members");
    // Built on the same database, session, runtime and sync as the world's own repository, so the
    // id it stores is the one the screen sees.
    auto gated = std::make_shared<GatedFamily>(*world->database, world->auth, world->runtime, world->sync,
                                               [](QString) -> QCoro::Task<bool> { co_return false; });
    // Takes the place of the override set in the FamilyWorld constructor, and must do so before
    // open() builds the port.
    world->scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(gated));
    open(true);
    tap(item("familyPrimary"));
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    tap(pageItem("createFamilyButton"));
    settle();
    EXPECT_TRUE(pageItem("createFamilyButton")->property("busy").toBool());
    // The back button has to work while the create button is busy.
    tap(pageItem("appScaffoldBack"));
    ASSERT_TRUE(waitUntil([&] { return !pageOpen(); }));

    gated->gate->complete();
    // Both conditions are needed. Checking the snack as soon as the members appear could pass
    // simply because the creation had not returned yet and a late message was still to come.
    ASSERT_TRUE(waitUntil([&] { return vm()->state() == FamilyViewModel::State::Members && gated->finished; }));
    EXPECT_EQ(server.rpcCalls("create_family").size(), 1u);
    EXPECT_EQ(view.rootObject()->property("snackText").toString(), "");
}

TEST_F(FamilyScreens, DevicesAndPendingMembersShowAsCards) {
    // open() hands the screen no clock, so heartbeats are set relative to the real time, far
    // enough from the 24-hour limit that a slow run changes nothing.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The first device is active and two minutes old. The second has two grounds for attention, a
    // heartbeat three days old and a degraded state, and its reason is what fills the reasons
    // line.
    world->cacheFamily({cachedMember("m1", "Ana"), cachedMember("m2", "Bia", "pending")},
                       {cachedDevice("d1", "m1", "Notebook", now.addSecs(-120)),
                        cachedDevice("d2", "m1", "Desktop", now.addDays(-3), R"({"state":"degraded","reasons":["VPN off"]})")});
    open(true);
    ASSERT_TRUE(waitUntil([&] { return vm()->deviceCards()->values().size() == 2; }));
    settle();
    EXPECT_FALSE(item("familyEmptyList")->isVisible());
    EXPECT_EQ(text(findItem(item("familyDevice_d1"), "familyDeviceTitle")), "Ana · Notebook");
    EXPECT_EQ(findItem(item("familyDevice_d1"), "familyDevicePill")->property("label").toString(), "protected");
    EXPECT_EQ(findItem(item("familyDevice_d2"), "familyDevicePill")->property("label").toString(), "attention");
    EXPECT_TRUE(findItem(item("familyDevice_d2"), "familyDeviceReasons")->isVisible());
    EXPECT_EQ(findItem(item("familyPending_m2"), "familyPendingPill")->property("label").toString(), "Invite pending");
    EXPECT_TRUE(item("familyHowItWorks")->isVisible());

    QSignalSpy pushes(vm(), &FamilyViewModel::pushRequested);
    // The tap goes to the button inside the second card, so the route must carry that card's id
    // and not the first one's.
    tap(findItem(item("familyDevice_d2"), "familyOpenDevice"));
    settle();
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0][0].toString(), "/family/device/d2");
}

TEST_F(FamilyScreens, MembersThatCannotBeReadShowTheFailureAndTryAgain) {
    world->cacheFamily({cachedMember("m1", "Ana")}, {cachedDevice("d1", "m1", "Notebook", QDateTime::currentDateTimeUtc())});
    // Wraps the repository over the filled cache, so that once reading works again there is one
    // device to show.
    auto flaky = std::make_shared<FlakyFamily>(world->family);
    *flaky->failReads = true;
    world->scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(flaky));
    open(true);
    ASSERT_TRUE(waitUntil([&] { return item("familyMembersFailed")->isVisible(); }));
    EXPECT_EQ(text(findItem(item("familyMembersFailed"), "loadFailureTitle")), "Couldn't load this");
    EXPECT_FALSE(item("familyLoading")->isVisible());
    EXPECT_FALSE(item("familyMembers")->isVisible());
    EXPECT_FALSE(item("familyHowItWorks")->isVisible());
    // The stream of the family id does not fail, so the screen knows there is a family and offers
    // an invite instead of a creation, even though the members are unknown.
    EXPECT_EQ(item("familyPrimary")->property("label").toString(), "Invite a dependent");

    // Still failing: the block stays; once the store reads again, the members show.
    tap(findItem(item("familyMembersFailed"), "retryButton"));
    settle();
    EXPECT_TRUE(item("familyMembersFailed")->isVisible());
    *flaky->failReads = false;
    // FlakyFamily looks at the flag when it is listened to, so clearing it changes nothing by
    // itself; the button has to make the screen listen again.
    tap(findItem(item("familyMembersFailed"), "retryButton"));
    ASSERT_TRUE(waitUntil([&] { return vm()->deviceCards()->values().size() == 1; }));
    settle();
    EXPECT_FALSE(item("familyMembersFailed")->isVisible());
    EXPECT_TRUE(item("familyDevice_d1")->isVisible());
}

TEST_F(FamilyScreens, InvitingAnaShowsTheCodeAndCopiesIt) {
    int issued = 0;
    // The counter tells the first code from the second, so a replaced code can be told from one
    // that merely stayed.
    server.setRpc("create_invite", [&issued](const json&) {
        return local_backend::BackendServer::rpcResult(++issued == 1 ? "K7Q2M9" : "P4X8N2");
    });
    // The invite reply is the code alone. With no member row there is nothing to take an expiry
    // from, hence the hidden line further down.
    server.setTable("family_members", json::array());
    // Stores a family id without members, which turns the screen's main button into the invite
    // button.
    world->cacheFamily({}, {});
    open(true);
    tap(item("familyPrimary"));
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    settle();
    EXPECT_EQ(pageItem("inviteGenerate")->property("label").toString(), "Generate code");
    EXPECT_FALSE(pageItem("inviteCodeCard")->isVisible());

    setField("inviteName", " Ana ");
    tap(pageItem("inviteGenerate"));
    ASSERT_TRUE(waitUntil([&] { return pageItem("inviteCodeCard")->isVisible(); }));
    // The name is trimmed, the family id is the one cacheFamily stored, and the role is sent
    // although nothing was chosen for it.
    EXPECT_EQ(server.rpcCalls("create_invite")[0],
              (json{{"p_family_id", "f1"}, {"p_display_name", "Ana"}, {"p_role", "dependent"}}));
    EXPECT_EQ(text(pageItem("inviteCode")), "K7Q2M9");
    EXPECT_EQ(pageItem("inviteGenerate")->property("label").toString(), "Generate another code");
    EXPECT_FALSE(pageItem("inviteValidUntil")->isVisible());  // no expiry came back

    tap(pageItem("inviteCopy"));
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "K7Q2M9");
    // This message belongs to the invite page, which stays open, unlike the one for a new family,
    // which the screen shows after its page has closed.
    EXPECT_EQ(page()->property("snackText").toString(), "Code copied");

    // A second code replaces the first; a failed third keeps it beside the error.
    tap(pageItem("inviteGenerate"));
    ASSERT_TRUE(waitUntil([&] { return text(pageItem("inviteCode")) == "P4X8N2"; }));
    // Replaces the handler from here on. XX000 is PostgreSQL's internal error, for which the
    // guardian gets the general wording.
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::restError(500, "XX000", "boom"); });
    tap(pageItem("inviteGenerate"));
    ASSERT_TRUE(waitUntil([&] { return pageItem("inviteError")->isVisible(); }));
    EXPECT_EQ(pageItem("inviteError")->property("body").toString(),
              "Couldn't generate the invite: Something went wrong. Try again.");
    EXPECT_EQ(text(pageItem("inviteCode")), "P4X8N2");
    // 42501 is PostgreSQL's code for insufficient privilege; it has a wording of its own and does
    // not fall under the general one.
    server.setRpc("create_invite", [](const json&) {
        return local_backend::BackendServer::restError(403, "42501", "new row violates row-level security policy");
    });
    tap(pageItem("inviteGenerate"));
    // The error from the previous try may still be visible, so the wait is for the new text and
    // not for visibility.
    ASSERT_TRUE(waitUntil([&] { return pageItem("inviteError")->property("body").toString().contains("permission"); }));
    EXPECT_EQ(pageItem("inviteError")->property("body").toString(),
              "Couldn't generate the invite: You don't have permission to do this in this family.");
}

// Signed in but with no family id stored. The view model is used without a screen, and the invite
// must fail before anything is sent.
TEST_F(FamilyScreens, WithoutAFamilyTheInviteFailsWithItsReason) {
    world->start(true);
    InviteViewModel vm;
    vm.setPort(world->port.get());
    vm.generate(QStringLiteral("Ana"));
    ASSERT_TRUE(waitUntil([&] { return !vm.errorText().isEmpty(); }));
    EXPECT_EQ(vm.errorText(), "Couldn't generate the invite: Create the family before inviting someone.");
    EXPECT_FALSE(vm.hasInvite());
    EXPECT_TRUE(server.rpcCalls("create_invite").empty());
}

// --- pictures, in both languages -----------------------------------------------------------

class FamilyPictures : public FamilyScreens {
protected:
    // Renders the current state once per language, so "family-create" gives "family-create-en" and
    // "family-create-pt", and ends in English so that the next step starts from a known locale.
    void both(const QString& name) {
        for (const char* code : {"en", "pt"}) {
            setLocale(QString::fromLatin1(code));
            settle();
            render(name + QLatin1Char('-') + QString::fromLatin1(code));
        }
        setLocale(QStringLiteral("en"));
    }
};

// One hosted screen passes through four states in turn, so each step waits for its own state
// before rendering.
TEST_F(FamilyPictures, NoFamilyMembersCreateAndInvite) {
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::rpcResult("K7Q2M9"); });
    // The row carries the same code as the invite reply, together with an expiry, so the rendered
    // card has a validity to show.
    server.setTable("family_members", json::array({{{"id", "m9"}, {"invite_code", "K7Q2M9"},
                                                     {"invite_expires_at", "2026-03-02T10:10:00+00:00"}}}));
    open(false);
    both(QStringLiteral("family-no-family"));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Filled while the screen is already open: it watches the database and moves from no family to
    // the members without being opened again.
    world->cacheFamily({cachedMember("m1", "Ana"), cachedMember("m2", "Bia", "pending")},
                       {cachedDevice("d1", "m1", "Notebook", now.addSecs(-120)),
                        cachedDevice("d2", "m1", "Desktop", now.addDays(-3),
                                     R"({"state":"degraded","reasons":["VPN off"]})")});
    ASSERT_TRUE(waitUntil([&] { return vm()->deviceCards()->values().size() == 2; }));
    both(QStringLiteral("family-members"));

    // Called by name, because a screen that already has a family no longer offers creation on its
    // main button.
    QMetaObject::invokeMethod(view.rootObject(), "openCreateFamilyScreen");
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    both(QStringLiteral("family-create"));
    // Both pages use the same host, so the first must be fully closed before the second is opened.
    pageHost()->setProperty("visible", false);
    ASSERT_TRUE(waitUntil([&] { return !pageOpen(); }));

    QMetaObject::invokeMethod(view.rootObject(), "openInviteScreen");
    ASSERT_TRUE(waitUntil([&] { return pageOpen(); }));
    setField("inviteName", "Ana");
    tap(pageItem("inviteGenerate"));
    ASSERT_TRUE(waitUntil([&] { return pageItem("inviteCodeCard")->isVisible(); }));
    both(QStringLiteral("family-invite"));
}

// The flag stays set throughout, so the failure block remains while both languages are rendered.
TEST_F(FamilyPictures, MembersThatCannotBeRead) {
    world->cacheFamily({cachedMember("m1", "Ana")}, {});
    auto flaky = std::make_shared<FlakyFamily>(world->family);
    *flaky->failReads = true;
    world->scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(flaky));
    open(true);
    ASSERT_TRUE(waitUntil([&] { return item("familyMembersFailed")->isVisible(); }));
    both(QStringLiteral("family-members-failed"));
}

}  // namespace
}  // namespace murvello::testing
