/*
 * Exercises the guardian's Home and Alerts screens, the e-mail notice sheet and the list of
 * assignable rule sets, with a GuardianWorld standing in for the services. A test puts replies or
 * failures into the world, takes a port from it and gives the port to a QML screen or straight to
 * a view model, then lets pending work finish before it looks. The world's call log shows which
 * reads were made, and later changes reach the view model through port signals, new world data or
 * a retry. The picture tests at the end render the same screens in English and Portuguese.
 */
#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

#include "core/holders/app_holders.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/store/database.h"
#include "features/guardian/guardian_alerts_view_model.h"
#include "features/guardian/guardian_home_view_model.h"
#include "features/family/guardian_profile_view_model.h"
#include "features/guardian_blocking/guardian_blocking_view_model.h"
#include "features/guardian_week/guardian_week_view_model.h"
#include "navigation/app_router.h"
#include "db_test_support.h"
#include "guardian_test_support.h"
#include "screen_test_support.h"
#include "task_wait.h"
#include "wait_until.h"

namespace murvello::testing {
namespace {

using guardian::GuardianAlertsViewModel;
using guardian::GuardianHomeViewModel;

// A state's member name in lower case, so that tabs whose states are enums of
// their own compare with each other.
template <typename State>
QString stateName(State state) {
    // The enum must be registered with Qt's meta-object system for fromType to work. A value
    // without a member gives a null key and so an empty string, which matches none of the names
    // the tests compare with. State::Failed, for example, becomes "failed".
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(static_cast<int>(state))).toLower();
}

// Puts a clock time on today's date, so activities built with it fall within the day that
// summaryOf describes. Two calls with the same arguments on the same day are equal, which lets a
// test compare a stored read mark with wall(9, 0).
QDateTime wall(int h, int m) { return QDateTime(QDate::currentDate(), QTime(h, m), Qt::UTC); }

// Builds a usage reply with a window of one day whatever the period is; the period is just copied
// into it. The total and the delta come from the caller and are not derived from the series or the
// ranking, so a test can ask for a total of 3600 seconds while the bars add up to 1200.
UsageSummary summaryOf(SupervisionPeriod period, qint64 total, qint64 delta) {
    UsageSummary s;
    s.period = period;
    s.start = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC);
    s.end = s.start.addDays(1);
    s.coverageStart = s.start.addDays(-30);
    s.totalSeconds = total;
    s.deltaSeconds = delta;
    // Twenty-four hourly bars, where the one starting at 10:00 holds 1200 seconds and the others
    // are zero. The single ranked app below has the same 1200 seconds, so chart and ranking agree.
    for (int h = 0; h < 24; ++h) s.series.append({s.start.addSecs(h * 3600), h == 10 ? 1200 : 0});
    s.ranking = {{QStringLiteral("com.game"), QStringLiteral("Game"), QStringLiteral("game"), 1200, 3}};
    return s;
}

// Hosts the Home screen over a fake world. A test fills in the world's replies first and then
// calls open(), because opening already makes the first reads. The port is declared after the
// world, so it is destroyed before the world it came from.
class GuardianHomeScreen : public ScreenHost {
protected:
    // The members are set before the port is made, and the port is handed to the QML root before
    // the window is shown and settled. When open() returns, the first reads have been logged in
    // world.supervision->calls, and tests count later reads from there.
    void open(QList<FamilyMemberView> members) {
        world.family->setMembers(std::move(members));
        port = world.port();
        hostQml("GuardianHomeScreen {}", 420, 1400);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        settle();
    }
    // The view model belongs to the QML root and is looked up through its property at each call.
    // It gives null if the root has no such object, so call it after open().
    GuardianHomeViewModel* vm() { return view.rootObject()->property("viewModel").value<GuardianHomeViewModel*>(); }

    GuardianWorld world;
    std::unique_ptr<guardian::GuardianPort> port;
};

// A Windows device has no usage read at all: the total is a dash, a card explains why, and
// "usage:day" is missing from the call log. The activity read is independent of that and still
// fills its list.
TEST_F(GuardianHomeScreen, AWindowsChildShowsNoTotalButItsActivity) {
    world.supervision->feed = [](QString, SupervisionPeriod) {
        return ActivityFeed{QStringLiteral("UTC"), {{wall(14, 5), NewAppActivity{"com.x", "Xadrez", {}}}}};
    };
    open({child("m1", "Ana", {childDevice("d1", "Desktop", RulePlatform::windows)})});
    EXPECT_EQ(text(item("guardianTotal")), "—");
    EXPECT_EQ(item("guardianCollectionCard")->property("title").toString(), "This device doesn't send screen time");
    EXPECT_FALSE(world.supervision->calls.contains("usage:day"));
    EXPECT_EQ(vm()->activityState(), GuardianHomeViewModel::ActivityState::ActivityList);
    EXPECT_EQ(vm()->activityRows()->values().first().toMap().value("title").toString(), "New app installed");
    EXPECT_EQ(text(item("guardianHeaderChild")), "Ana");
}

// A device's reasons come as its service's codes and its app's Portuguese
// conditions: the note under the header says them in the interface's
// language, as the device page does; a text the app does not know stays as it came.
TEST_F(GuardianHomeScreen, APausedDeviceSaysItsReasonsInTheInterfacesLanguage) {
    auto desktop = childDevice("d1", "Desktop", RulePlatform::windows);
    desktop.enforcementStatus = EnforcementStatus::inactive;
    // The three reasons take different paths: a known Portuguese sentence and a known code are
    // both translated, while "VPN off" passes through unchanged. Their order is kept in the note,
    // joined by " · " after the "Protection paused" heading.
    desktop.reasons = {QStringLiteral("O serviço de proteção do Murvello não está em execução."),
                       QStringLiteral("wfp_filters_missing"), QStringLiteral("VPN off")};
    open({child("m1", "Ana", {desktop})});
    EXPECT_EQ(text(item("guardianProtectionNote")),
              "Protection paused · Murvello's protection service is not running. · "
              "The app and network filters are missing · VPN off");
}

TEST_F(GuardianHomeScreen, ThePeriodSwitchReadsTheOtherPeriodAndBack) {
    // The reply depends on the period asked for, so a summary never carries the wrong period after
    // a switch. The delta of -90 seconds is used for both.
    world.supervision->usage = [](QString, SupervisionPeriod p) { return summaryOf(p, 3600, -90); };
    open({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    // Opening makes exactly two reads, usage before activity. The checks below skip these two
    // entries with mid(2), and the next two with mid(4), so each one sees the reads of a single
    // tap.
    EXPECT_EQ(world.supervision->calls, (QStringList{"usage:day", "activity:day"}));
    EXPECT_EQ(text(item("guardianTotal")), "1h");
    EXPECT_TRUE(item("guardianDelta")->isVisible());
    // The delta is -90 seconds, which is 1.5 minutes and is shown as 2m. The negative sign picks
    // the word "less", and less screen time counts as the positive tone.
    EXPECT_EQ(item("guardianDelta")->property("label").toString(), "2m less than yesterday");
    EXPECT_EQ(item("guardianDelta")->property("tone").toString(), "positive");

    tap(item("segment1"));
    settle();
    EXPECT_EQ(world.supervision->calls.mid(2), (QStringList{"usage:week", "activity:week"}));
    EXPECT_EQ(vm()->totalKicker(), "SCREEN TIME · 7 DAYS");
    tap(item("segment0"));
    settle();
    // Going back to the day asks the service again; the day's reply from the opening is not
    // reused.
    EXPECT_EQ(world.supervision->calls.mid(4), (QStringList{"usage:day", "activity:day"}));
}

// A site added or an alert raised anywhere in the family reaches Home without
// a restart: the family's change reads the latest activity and the screen time again.
TEST_F(GuardianHomeScreen, AFamilyChangeReadsTheActivityAgain) {
    // The list is shared with the feed callback, so replacing its contents after open() changes
    // what the next read returns without installing a new callback.
    auto feed = std::make_shared<QList<ActivityItem>>();
    world.supervision->feed = [feed](QString, SupervisionPeriod) { return ActivityFeed{QStringLiteral("UTC"), *feed}; };
    world.supervision->usage = [](QString, SupervisionPeriod p) { return summaryOf(p, 0, 0); };
    open({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    ASSERT_EQ(vm()->activityState(), GuardianHomeViewModel::ActivityState::ActivityEmpty);
    EXPECT_EQ(text(item("guardianNoActivity")), "Nothing recorded today.");

    *feed = {{wall(19, 16), DomainAddedActivity{QStringLiteral("videos.example")}}};
    // The log is measured just before the signal, so the comparison below covers the reads caused
    // by the family change and leaves out those of opening.
    const auto before = world.supervision->calls.size();
    emit port->familyChanged();
    settle();
    EXPECT_EQ(world.supervision->calls.mid(before), (QStringList{"usage:day", "activity:day"}));
    ASSERT_EQ(vm()->activityState(), GuardianHomeViewModel::ActivityState::ActivityList);
    QStringList shown;
    // Title and meta are joined because the test cares that the site's name is shown, not which of
    // the two texts carries it.
    for (const auto& row : vm()->activityRows()->values())
        shown << row.toMap().value("title").toString() + " " + row.toMap().value("meta").toString();
    EXPECT_TRUE(shown.join('|').contains("videos.example")) << shown.join('|').toStdString();
}

TEST_F(GuardianHomeScreen, FailedReadsShowTheirCardsAndRetryOnlyThatRead) {
    // One way for the usage read to fail and what the screen must make of it. An empty reason
    // stands for an error that is not a SupervisionUnavailable. activityShown tells whether the
    // activity section stays: without an account or a session it goes away, while a server or
    // unknown error concerns the usage read alone.
    struct Case {
        std::optional<SupervisionUnavailableReason> reason;
        ReadFailure::Kind kind;
        bool activityShown;
    };
    // The order matters: the plain error comes last, so the loop ends with the retry block on
    // screen, and the tap after the loop needs that block's button.
    const Case cases[] = {
        {SupervisionUnavailableReason::localMode, ReadFailure::Kind::LocalMode, false},
        {SupervisionUnavailableReason::signedOut, ReadFailure::Kind::SignedOut, false},
        {SupervisionUnavailableReason::serverError, ReadFailure::Kind::Server, true},
        {std::nullopt, ReadFailure::Kind::Retry, true},
    };
    // Starts empty, so the read made by open() already fails with the plain error. The loop then
    // changes the value before each retry.
    auto failWith = std::make_shared<std::optional<SupervisionUnavailableReason>>();
    world.supervision->usage = [failWith](QString, SupervisionPeriod p) -> UsageSummary {
        // The first star follows the shared pointer and the second takes the reason out of the
        // optional, which is allowed here because the condition has just found one.
        if (*failWith) throw SupervisionUnavailable(**failWith);
        (void)p;
        throw std::runtime_error("broken reply");
    };
    open({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    for (const auto& c : cases) {
        *failWith = c.reason;
        vm()->retryUsage();
        settle();
        EXPECT_EQ(vm()->usageState(), GuardianHomeViewModel::UsageState::UsageFailure) << stateName(c.kind).toStdString();
        EXPECT_EQ(vm()->usageFailure(), c.kind);
        EXPECT_EQ(vm()->activityVisible(), c.activityShown) << stateName(c.kind).toStdString();
    }
    // "Try again" of the retry block repeats the usage read alone.
    const auto before = world.supervision->calls.size();
    // The button is looked up inside the usage failure block, so a retry button elsewhere on the
    // page cannot be hit by mistake.
    tap(findItem(item("guardianUsageFailure"), "retryButton"));
    settle();
    // Comparing with the whole tail of the log also proves that no "activity:day" followed.
    EXPECT_EQ(world.supervision->calls.mid(before), QStringList{"usage:day"});

    *failWith = SupervisionUnavailableReason::localMode;
    vm()->retryUsage();
    settle();
    EXPECT_TRUE(item("guardianLocalModeCard")->isVisible());
}

TEST_F(GuardianHomeScreen, SignedOutShowsTheHeaderSwitchAndSignInCardOnly) {
    // Both overrides are made before open(), so the screen is signed out from its first read. The
    // cloud is enabled on purpose: this is the case of an account that could be used but has no
    // session, which differs from local mode.
    world.scope.override(isCloudEnabledProvider, true);
    world.scope.override(isSignedInProvider,
                         std::make_shared<SignedInHolder>(false, Stream<std::optional<backend::AuthSession>>{}));
    // A usable reply is in place, so an empty call log means that the screen did not ask, not that
    // asking failed.
    world.supervision->usage = [](QString, SupervisionPeriod p) { return summaryOf(p, 60, 0); };
    open({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    EXPECT_TRUE(item("guardianSignInCard")->isVisible());
    EXPECT_TRUE(item("guardianPeriodTabs")->isVisible());
    EXPECT_TRUE(world.supervision->calls.isEmpty());
    // Changing the period normally starts two reads. While signed out the switch stays visible,
    // but using it must not reach the service either.
    tap(item("segment1"));
    settle();
    EXPECT_TRUE(world.supervision->calls.isEmpty());
}

TEST_F(GuardianHomeScreen, NoDeviceShowsTheEmptyState) {
    // An empty family is a successful read with nothing in it, so the state is Empty and not a
    // failure.
    open({});
    EXPECT_EQ(vm()->state(), GuardianHomeViewModel::State::Empty);
    EXPECT_TRUE(item("guardianNoDevice")->isVisible());
}

TEST_F(GuardianHomeScreen, PickerSwitchesTheSelectedDevice) {
    world.supervision->usage = [](QString, SupervisionPeriod p) { return summaryOf(p, 60, 0); };
    open({child("m1", "Ana", {childDevice("a", "Moto G"), childDevice("b", "Tablet")})});
    // The pill counts children and not devices: Ana has two devices and the label still says one
    // child.
    EXPECT_EQ(item("guardianChildrenPill")->property("label").toString(), "1 child");
    // Nothing has been chosen yet, so the selection falls on the first device of the list.
    EXPECT_EQ(port->selection().selected()->id(), "a");
    auto* header = findItem(view.rootObject(), "guardianChildrenPill");
    ASSERT_NE(header, nullptr);
    // The choice is made on the port's selection, which the screen follows; the header must change
    // without a reload or a new port.
    port->selection().select("b");
    settle();
    EXPECT_TRUE(text(item("guardianHeaderDevice")).startsWith("Tablet · online now"));
}

// --- alerts -------------------------------------------------------------------------------

TamperRecord revoked(QString id, int h, int m) {
    // The fields other than the id and the time are the same in each record made here. Whether two
    // records share a line in the feed therefore depends on how far apart their times are.
    TamperRecord r;
    r.id = std::move(id);
    r.deviceId = QStringLiteral("d1");
    r.kind = QStringLiteral("permission_revoked");
    // A fixed day, unlike wall(), so the gaps between records stay the same whenever the tests
    // run.
    r.occurredAt = QDateTime(QDate(2026, 3, 15), QTime(h, m), Qt::UTC);
    r.detail = nlohmann::json{{"permission", "usageStats"}};
    return r;
}

// Hosts the Alerts screen in the same way as the Home fixture, but open() takes no members: a test
// that needs its own family sets it on the world beforehand.
class GuardianAlertsScreen : public ScreenHost {
protected:
    void open() {
        // The default child and device are filled in when the test has set no members. Without
        // this check open() would overwrite the devices a test prepared, such as one with active
        // grants.
        if (world.family->currentMembers.isEmpty())
            world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
        port = world.port();
        hostQml("GuardianAlertsScreen {}", 420, 1200);
        view.rootObject()->setProperty("port", QVariant::fromValue<QObject*>(port.get()));
        showHosted();
        settle();
    }
    GuardianAlertsViewModel* vm() {
        return view.rootObject()->property("viewModel").value<GuardianAlertsViewModel*>();
    }

    GuardianWorld world;
    std::unique_ptr<guardian::GuardianPort> port;
};

TEST_F(GuardianAlertsScreen, TamperLinesCountAcknowledgeAndMarkRead) {
    // Four records make two lines. The older line spans 10:00 to 10:20 and takes a, b and c; d at
    // 10:21 is one minute after c but 21 minutes after a, so it starts a new line. The span is
    // therefore counted from the oldest record of a line and not from the one before.
    world.family->setTamper({revoked("a", 10, 0), revoked("b", 10, 15), revoked("c", 10, 20), revoked("d", 10, 21)});
    open();
    ASSERT_EQ(vm()->lines()->values().size(), 2);
    EXPECT_EQ(vm()->subtitle(), "2 unread");
    EXPECT_TRUE(item("guardianMarkRead")->isVisible());

    // The older line holds three records. A newer record arrives between
    // drawing the line and the tap: the tap still answers the line it hit.
    const QString older = vm()->lines()->values().at(1).toMap().value("key").toString();
    // The new line is inserted on top; the lines already drawn stay as they are.
    QSignalSpy inserted(vm()->lines(), &QAbstractItemModel::rowsInserted);
    // The three spies together tell an insertion from a rebuild. A removal or a reset would mean
    // that rows already on screen were thrown away and drawn again, which could move a line away
    // under the guardian's finger.
    QSignalSpy removed(vm()->lines(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(vm()->lines(), &QAbstractItemModel::modelReset);
    // The fake takes a whole list, so the earlier records are passed again with e added. At 12:00,
    // e is too far from the others to join a line and makes a third one.
    world.family->setTamper(world.family->currentTamper + QList<TamperRecord>{revoked("e", 12, 0)});
    settle();
    ASSERT_EQ(vm()->lines()->values().size(), 3);
    ASSERT_EQ(inserted.size(), 1);
    // The arguments of rowsInserted are the parent, the first row and the last row. First and last
    // both being 0 means one new row at the top, as the newest line comes first.
    EXPECT_EQ(inserted.first().at(1).toInt(), 0);
    EXPECT_EQ(inserted.first().at(2).toInt(), 0);
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_TRUE(reset.isEmpty());
    // The key was taken when the line was at index 1, and the line has since moved to index 2.
    // Answering by key and not by position is what keeps the tap on the line that was hit.
    await(vm()->tapLineAsync(older));
    // One tap acknowledges each record behind the line, from the newest to the oldest. The records
    // d and e belong to other lines and stay out.
    EXPECT_EQ(world.family->acknowledged, (QStringList{"c", "b", "a"}));
    // There were two unread lines, e's line made three, and the tap took one away, so the count is
    // two again.
    EXPECT_EQ(vm()->subtitle(), "2 unread");
    await(vm()->tapLineAsync(older));  // a read line does nothing
    EXPECT_EQ(world.family->acknowledged.size(), 3);

    await(vm()->markAllReadAsync());
    EXPECT_EQ(vm()->subtitle(), "all read");
    EXPECT_FALSE(vm()->markReadVisible());
}

TEST_F(GuardianAlertsScreen, ActivityAlertsCountUntilMarkedSeen) {
    // No read mark exists for the device, so nothing counts as seen at the start.
    world.readState->marks = {};
    world.supervision->feed = [](QString, SupervisionPeriod) {
        // The time zone does not exist. A feed with an unknown zone name must still be listed and
        // counted.
        return ActivityFeed{QStringLiteral("Nowhere/Atlantis"),
                            {{wall(9, 0), LessonActivity{QStringLiteral("ingles"), 3, 4, 5}},
                             {wall(8, 0), BlockedActivity{2, {}, {}, {}, RuleBlockCause{"r", {}}}}}};
    };
    world.family->setTamper({});
    open();
    // The feed has two activities but one unread: the lesson counts as an alert and the block at
    // 8:00 does not.
    EXPECT_EQ(vm()->subtitle(), "1 unread");
    EXPECT_EQ(vm()->lines()->values().first().toMap().value("title").toString(), "English lesson");
    await(vm()->markAllReadAsync());
    // The mark saved for the device is the time of the alert at 9:00 and not the moment of the
    // tap, so an activity that happened later but has not been read yet would still count as new.
    EXPECT_EQ(world.readState->marks.value("d1"), wall(9, 0));
    EXPECT_EQ(vm()->subtitle(), "all read");
}

TEST_F(GuardianAlertsScreen, NoCountWhileTheReadMarksLoad) {
    // The marks are held back, neither delivered nor failed. Until they are known the screen
    // cannot tell read from unread, so it shows no count and no button. Marks that fail to load
    // are another case: there the alerts count as unread.
    world.readState->deliver = false;
    world.family->setTamper({revoked("a", 10, 0)});
    open();
    EXPECT_EQ(vm()->subtitle(), "");
    EXPECT_FALSE(vm()->markReadVisible());
}

TEST_F(GuardianAlertsScreen, AnsweringATimeRequest) {
    const auto now = QDateTime::currentDateTimeUtc();
    TimeRequest request;
    request.id = QStringLiteral("r1");
    request.status = TimeRequestStatus::pending;
    request.minutes = 20;
    request.requestedAt = now.addSecs(-60);
    // The request was made 60 seconds ago and ends in 1740, so it lives for 1800 seconds in all
    // and is still open throughout the test.
    request.expiresAt = now.addSecs(1740);
    // This one object plays the service's copy of the request: the read callback returns it and
    // the answer callback changes it, so a read after an answer sees the new state.
    auto current = std::make_shared<TimeRequest>(request);
    world.supervision->requests = [current](QString) { return QList<TimeRequest>{*current}; };
    // Plays another guardian who was faster: the request is already approved when this guardian's
    // answer comes in, and the reply says so. The guardian here declines, yet the card has to
    // follow the state on the service.
    world.family->answer = [current](bool, QString) {
        current->status = TimeRequestStatus::approved;
        current->commandId = QStringLiteral("c1");
        current->answeredAt = QDateTime::currentDateTimeUtc();
        return TimeRequestAnswer{TimeRequestAnswerError::alreadyAnswered};
    };
    world.family->setTamper({});
    open();
    const auto card = vm()->deviceCards()->values().first().toMap();
    EXPECT_EQ(card.value("title").toString(), "Ana asked for 20 minutes");
    EXPECT_EQ(card.value("releaseLabel").toString(), "Release 20 min");
    EXPECT_TRUE(item("guardianDecline")->isVisible());

    // A newer request arrives after the card was drawn: Decline answers the
    // one the guardian read.
    const QString shown = card.value("requestId").toString();
    // The service now returns another id and the retry brings it to the card. The id is then put
    // back to the one first shown, so that reads after the answer find r1 again.
    current->id = QStringLiteral("r1b");
    vm()->retryRequests("d1");
    settle();
    current->id = shown;
    // The request id is passed along with the device id. Had the answer gone to whatever request
    // the device holds at that moment, it would have refused r1b, which the guardian never read.
    await(vm()->answerAsync("d1", shown, false));
    settle();
    ASSERT_EQ(world.family->answers.size(), 1);
    EXPECT_FALSE(world.family->answers[0].first);
    EXPECT_EQ(world.family->answers[0].second, "r1");
    const auto after = vm()->deviceCards()->values().first().toMap();
    EXPECT_EQ(after.value("note").toString(), "Another guardian answered this request first.");
    EXPECT_FALSE(after.value("pending").toBool());
    // The request is approved and has a command, but no delivery or acknowledgement time, so the
    // card can say no more than that the device has yet to fetch it.
    EXPECT_EQ(after.value("status").toString(), "Answer sent, waiting for the device to fetch it");

    // A failed answer leaves the request to be answered again.
    current->status = TimeRequestStatus::pending;
    // The answer time must go together with the approved status, since the request is to look
    // unanswered again. The new id makes it a different request from the one answered above.
    current->answeredAt.reset();
    current->id = QStringLiteral("r2");
    // The call itself fails, unlike the earlier reply that carried an error. The card gets a note
    // and stays pending, so the guardian can try again.
    world.family->answer = [](bool, QString) -> TimeRequestAnswer { throw std::runtime_error("offline"); };
    vm()->retryRequests("d1");
    settle();
    await(vm()->answerAsync("d1", "r2", true));
    const auto failed = vm()->deviceCards()->values().first().toMap();
    EXPECT_EQ(failed.value("note").toString(), "Couldn't send the answer. Try again.");
    EXPECT_TRUE(failed.value("pending").toBool());
}

TEST_F(GuardianAlertsScreen, ReleaseCardListsGrantsAndStaysDismissed) {
    const auto now = QDateTime::currentDateTimeUtc();
    GrantCommandView grant;
    grant.id = QStringLiteral("c1");
    grant.minutes = 15;
    grant.target = RuleTarget{DomainTarget{QStringLiteral("games.com")}};
    grant.createdAt = now.addSecs(-120);
    // The grant has 1800 seconds left and was both delivered and acknowledged, so its line gives
    // an end time instead of saying that it is waiting.
    grant.expiresAt = now.addSecs(1800);
    grant.deliveredAt = now.addSecs(-60);
    grant.ackedAt = now.addSecs(-50);
    world.supervision->grants = [grant](QString) { return QList<GrantCommandView>{grant}; };
    auto device = childDevice("d1", "Moto G");
    // The device reports the grant as active under the id of the command, which ties the two
    // together.
    device.activeGrants = QStringList{"c1"};
    world.family->setMembers({child("m1", "Ana", {device})});
    world.family->setTamper({});
    open();
    const auto card = vm()->deviceCards()->values().first().toMap();
    // With no request to answer, the device's card offers to release time. It also lists the
    // grants already given.
    EXPECT_EQ(card.value("kind").toInt(), int(GuardianAlertsViewModel::CardKind::CardRelease));
    EXPECT_EQ(card.value("title").toString(), "Release time on Ana");
    const auto line = card.value("grants").toList().first().toMap();
    EXPECT_EQ(line.value("title").toString(), "15 min of games.com");
    EXPECT_TRUE(line.value("status").toString().startsWith("Released until "));
    EXPECT_EQ(vm()->feedState(), GuardianAlertsViewModel::FeedState::FeedEmpty);

    tap(item("guardianNotNow"));
    settle();
    // The device is still in the family; its card is gone because it was dismissed.
    EXPECT_TRUE(vm()->deviceCards()->values().isEmpty());
}

TEST_F(GuardianAlertsScreen, ActivityFailuresExplainThemselves) {
    world.supervision->feed = [](QString, SupervisionPeriod) -> ActivityFeed {
        throw SupervisionUnavailable(SupervisionUnavailableReason::localMode);
    };
    world.family->setTamper({});
    open();
    // Local mode has no account to read from, so trying again would not help and the note says
    // something else than for a lost connection.
    EXPECT_EQ(vm()->activityFailure(), GuardianAlertsViewModel::ActivityFailure::ActivityNoAccount);
    world.supervision->feed = [](QString, SupervisionPeriod) -> ActivityFeed {
        throw SupervisionUnavailable(SupervisionUnavailableReason::offline);
    };
    // The new callback has no effect by itself; a refresh has to run the read again before the
    // failure changes from no account to retry.
    vm()->refresh();
    settle();
    EXPECT_EQ(vm()->activityFailure(), GuardianAlertsViewModel::ActivityFailure::ActivityRetry);
    EXPECT_TRUE(item("guardianActivityNote")->isVisible());
}

TEST_F(GuardianAlertsScreen, DevicesThatCannotBeReadShowTheFailureAndTryAgain) {
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    // Has to be set before open(), as the device list is read while the screen opens.
    world.family->membersFail = true;
    world.family->setTamper({});
    open();
    ASSERT_TRUE(item("guardianAlertsDevicesFailed")->isVisible());
    EXPECT_EQ(vm()->deviceCards()->count(), 0);

    // The members were set from the start, so once the failure is lifted the retry alone must
    // bring Ana's device to the list.
    world.family->membersFail = false;
    tap(findItem(item("guardianAlertsDevicesFailed"), "retryButton"));
    settle();
    EXPECT_FALSE(item("guardianAlertsDevicesFailed")->isVisible());
    ASSERT_EQ(vm()->deviceCards()->count(), 1);
    EXPECT_EQ(vm()->deviceCards()->get(0).value("kind").toInt(), int(GuardianAlertsViewModel::CardKind::CardRelease));
}

// --- reads that fail or start late, without a screen -----------------------------------------

void settleGuardianReads() {
    // Without a hosted screen there is no settle(), so the event loop is turned by hand. Several
    // turns are needed because handling one event can post the next, as when the family's reply
    // starts a device's reads. It does not wait for time to pass.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(GuardianHomeReads, AUsageUploadTurnedOnByAHeartbeatStartsTheUsageRead) {
    GuardianWorld world;
    world.supervision->usage = [](QString, SupervisionPeriod p) { return summaryOf(p, 3600, 0); };
    auto off = childDevice("d1", "Moto G");
    // This gate says the device has no access to usage data. The screen then shows the collection
    // card and makes no usage read, although a reply is in place.
    off.telemetryGate = TelemetryGateView::noUsageAccess;
    world.family->setMembers({child("m1", "Ana", {off})});
    // The world, the port and the view model are declared in this order so that they are destroyed
    // the other way round, and the view model never outlives its port.
    auto port = world.port();
    GuardianHomeViewModel vm;
    vm.setPort(port.get());
    settleGuardianReads();
    EXPECT_EQ(vm.usageState(), GuardianHomeViewModel::UsageState::UsageCollection);
    EXPECT_FALSE(world.supervision->calls.contains("usage:day"));

    // The same device comes back with the default gate, as after a heartbeat. Nobody calls
    // refresh() here; the change of the family data has to start the usage read.
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    settleGuardianReads();
    EXPECT_EQ(vm.usageState(), GuardianHomeViewModel::UsageState::UsageChart);
    EXPECT_EQ(vm.totalText(), "1h");
    const auto before = world.supervision->calls.size();
    vm.refresh();
    settleGuardianReads();
    // After the late start a refresh makes one usage read and one activity read. A second
    // "usage:day" here would mean that the device was being read twice.
    EXPECT_EQ(world.supervision->calls.mid(before), (QStringList{"usage:day", "activity:day"}));
}

// Every guardian tab that lists the family's devices says when they could not
// be read, and its retry reads them again.
TEST(GuardianTabsOverUnreadableMembers, SayTheyFailedAndReadAgainOnRetry) {
    const char* tabs[] = {"home", "week", "alerts", "blocking", "profile"};
    for (const char* tab : tabs) {
        GuardianWorld world;
        world.family->membersFail = true;
        world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
        auto port = world.port();
        // Owns the tab's view model, while the two functions below keep plain pointers to it. They
        // are used within the same turn of the loop, before this owner and the port are destroyed.
        std::unique_ptr<QObject> vm;
        std::function<QString()> state;
        std::function<void()> retry;
        if (QString(tab) == "home") {
            auto* home = new GuardianHomeViewModel;
            home->setPort(port.get());
            state = [home] { return stateName(home->state()); };
            retry = [home] { home->retryDevices(); };
            vm.reset(home);
        } else if (QString(tab) == "week") {
            auto* week = new guardian::GuardianWeekViewModel;
            week->setPort(port.get());
            state = [week] { return stateName(week->state()); };
            retry = [week] { week->retryDevices(); };
            vm.reset(week);
        } else if (QString(tab) == "alerts") {
            auto* alerts = new GuardianAlertsViewModel;
            alerts->setPort(port.get());
            // This view model has no single state for its devices, so one is put together. The
            // failure is checked first, because a failed read also leaves the card list empty and
            // would otherwise pass for loading.
            state = [alerts] {
                return alerts->devicesFailed()                   ? QStringLiteral("failed")
                       : alerts->deviceCards()->count() == 0 ? QStringLiteral("loading")
                                                             : QStringLiteral("device");
            };
            retry = [alerts] { alerts->retryDevices(); };
            vm.reset(alerts);
        } else if (QString(tab) == "blocking") {
            auto* blocking = new guardian::GuardianBlockingViewModel;
            blocking->setPort(port.get());
            // Once loaded, this tab can be in states that depend on the device. They all count as
            // "device" here, since the test asks just whether the devices were read.
            state = [blocking] {
                using State = guardian::GuardianBlockingViewModel::State;
                return blocking->state() == State::Failed || blocking->state() == State::Loading
                           ? stateName(blocking->state())
                           : QStringLiteral("device");
            };
            retry = [blocking] { blocking->retry(); };
            vm.reset(blocking);
        } else {
            auto* profile = new family::GuardianProfileViewModel;
            profile->setPort(port.get());
            // Two flags take the place of a state. With neither of them set, the devices have been
            // read.
            state = [profile] {
                return profile->devicesFailed()    ? QStringLiteral("failed")
                       : profile->devicesLoading() ? QStringLiteral("loading")
                                                   : QStringLiteral("device");
            };
            retry = [profile] { profile->retryDevices(); };
            vm.reset(profile);
        }
        settleGuardianReads();
        EXPECT_EQ(state(), "failed") << tab;
        // The failure is lifted in the world first, and the retry must then go from failed to
        // device without a new port or view model.
        world.family->membersFail = false;
        retry();
        settleGuardianReads();
        EXPECT_EQ(state(), "device") << tab;
    }
}

TEST(GuardianAlertsReads, AFailedTamperFeedRetriesAndFailedReadMarksCountEveryAlertUnread) {
    GuardianWorld world;
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    // Tamper records cannot be read while the activity feed works. The screen must show the
    // failure and no count, as a count of the activities alone would be too low.
    world.family->tamperFail = true;
    world.family->setTamper({revoked("a", 10, 0)});
    // The marks stay broken to the end of the test. An alert cannot be shown to have been read, so
    // it is taken as unread.
    world.readState->fail = true;
    world.supervision->feed = [](QString, SupervisionPeriod) {
        return ActivityFeed{QStringLiteral("UTC"), {{wall(9, 0), LessonActivity{QStringLiteral("ingles"), 3, 4, 5}}}};
    };
    auto port = world.port();
    GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    settleGuardianReads();
    EXPECT_EQ(vm.feedState(), GuardianAlertsViewModel::FeedState::FeedFailure);
    EXPECT_EQ(vm.subtitle(), "");

    world.family->tamperFail = false;
    vm.retryFeed();
    settleGuardianReads();
    ASSERT_EQ(vm.feedState(), GuardianAlertsViewModel::FeedState::FeedLines);
    // One tamper line and one lesson give two.
    EXPECT_EQ(vm.subtitle(), "2 unread");
    EXPECT_TRUE(vm.markReadVisible());
    for (const auto& line : vm.lines()->values()) EXPECT_TRUE(line.toMap().value("unread").toBool());
}

TEST(GuardianAlertsReads, AChildsRequestShowsAsItArrivesWithoutARefresh) {
    GuardianWorld world;
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G"), childDevice("d2", "Tablet")})});
    world.family->setTamper({});
    QList<TimeRequest> asked;
    // The callback keeps a reference to the local list, so the list has to outlive the reads. It
    // is declared before the port and the view model and is therefore destroyed after them.
    world.supervision->requests = [&asked](QString id) { return id == "d1" ? asked : QList<TimeRequest>{}; };
    auto port = world.port();
    GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    settleGuardianReads();
    ASSERT_EQ(vm.deviceCards()->values().size(), 2);
    EXPECT_EQ(vm.deviceCards()->values().first().toMap().value("kind").toInt(), int(GuardianAlertsViewModel::CardKind::CardRelease));

    TimeRequest request;
    request.id = QStringLiteral("r1");
    request.status = TimeRequestStatus::pending;
    request.minutes = 15;
    request.target = DomainTarget{QStringLiteral("*.video.example")};
    request.requestedAt = QDateTime::currentDateTimeUtc();
    request.expiresAt = request.requestedAt.addSecs(1800);
    asked = {request};
    // Counts the reads of requests and not the whole log, because the signal may cause other reads
    // as well.
    const auto before = world.supervision->calls.count("requests");
    emit port->timeRequestsChanged(QStringLiteral("d1"));
    settleGuardianReads();
    // Only that device's requests are read again.
    EXPECT_EQ(world.supervision->calls.count("requests"), before + 1);
    const auto card = vm.deviceCards()->values().first().toMap();
    EXPECT_EQ(card.value("kind").toInt(), int(GuardianAlertsViewModel::CardKind::CardRequest));
    EXPECT_EQ(card.value("requestId").toString(), "r1");
    // The target is shown as it was asked for, with the wildcard in front.
    EXPECT_TRUE(card.value("subtitle").toString().startsWith("*.video.example")) << card.value("subtitle").toString().toStdString();
}

// The child's computer takes the grant: the command's change reads the
// device's requests and grants again, and the card says the time is released.
TEST(GuardianAlertsReads, AGrantTheDeviceTookShowsAsReleasedWithoutARefresh) {
    GuardianWorld world;
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    world.family->setTamper({});
    TimeRequest request;
    request.id = QStringLiteral("r1");
    request.status = TimeRequestStatus::approved;
    request.minutes = 15;
    request.target = DomainTarget{QStringLiteral("*.video.example")};
    // Asked 120 seconds ago, approved 60 seconds later and valid for 1800 seconds from the asking,
    // so 28 minutes are left when the test starts.
    request.requestedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
    request.expiresAt = request.requestedAt.addSecs(1800);
    request.answeredAt = request.requestedAt.addSecs(60);
    request.commandId = QStringLiteral("c1");
    // Shared with the callback, so that the delivery times can be filled in later, as the service
    // would do once the device reports back.
    auto asked = std::make_shared<QList<TimeRequest>>(QList<TimeRequest>{request});
    world.supervision->requests = [asked](QString) { return *asked; };
    auto port = world.port();
    GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    settleGuardianReads();
    // Reads the card anew at each call, since a map taken earlier would keep the old text.
    const auto status = [&] { return vm.deviceCards()->values().first().toMap().value("status").toString(); };
    EXPECT_EQ(status(), "Answer sent, waiting for the device to fetch it");

    (*asked)[0].deliveredAt = QDateTime::currentDateTimeUtc();
    (*asked)[0].ackedAt = QDateTime::currentDateTimeUtc();
    const auto before = world.supervision->calls.count("grants");
    emit port->timeRequestsChanged(QStringLiteral("d1"));
    settleGuardianReads();
    EXPECT_EQ(status(), "Released on the device");
    // The grants are read once more along with the requests, because a grant that was taken also
    // changes the list of released time on the card.
    EXPECT_EQ(world.supervision->calls.count("grants"), before + 1);
}

TEST(GuardianAlertsReads, ADeviceThatLeftTheFamilyLeavesNoFailureBehind) {
    GuardianWorld world;
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G"), childDevice("d2", "Tablet")})});
    world.family->setTamper({});
    world.supervision->feed = [](QString id, SupervisionPeriod) -> ActivityFeed {
        // One device fails and the other answers. A single failing device is enough to show the
        // note for the whole feed.
        if (id == "d2") throw SupervisionUnavailable(SupervisionUnavailableReason::offline);
        return ActivityFeed{};
    };
    auto port = world.port();
    GuardianAlertsViewModel vm;
    vm.setPort(port.get());
    settleGuardianReads();
    EXPECT_EQ(vm.activityFailure(), GuardianAlertsViewModel::ActivityFailure::ActivityRetry);

    auto gone = childDevice("d2", "Tablet");
    // The device stays in the member list but carries a revocation time, and that is how it counts
    // as having left. It loses its card, and its old failure must go with it, or the note would
    // ask for a retry that can never succeed.
    gone.revokedAt = QDateTime::currentDateTimeUtc();
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G"), gone})});
    settleGuardianReads();
    EXPECT_EQ(vm.activityFailure(), GuardianAlertsViewModel::ActivityFailure::ActivityNone);
    EXPECT_EQ(vm.deviceCards()->values().size(), 1);
    const auto before = world.supervision->calls.size();
    vm.retryActivity();
    // No failed device remains, so the retry has nothing to read. The device that answered is not
    // read again.
    EXPECT_EQ(world.supervision->calls.size(), before);
}

// --- e-mail notice and assignable sets ------------------------------------------------------

class GuardianEmailNotice : public ScreenHost {};

TEST_F(GuardianEmailNotice, GotItAndDismissalBothClose) {
    // The sheet sits inside an Item that fills the window, and the alias lets the test reach it
    // from the root. The line break separates the alias from the object that follows it.
    hostQml("Item { property alias sheet: notice\n GuardianEmailNoticeSheet { id: notice } }", 420, 800);
    showHosted();
    auto* sheet = view.rootObject()->property("sheet").value<QObject*>();
    ASSERT_NE(sheet, nullptr);
    // The sheet is known here as a plain QObject, so its signal is named by a string instead of a
    // member pointer. Were the name wrong, the spy would stay empty and the waits below would
    // fail.
    QSignalSpy closed(sheet, SIGNAL(closed()));
    QMetaObject::invokeMethod(sheet, "open");
    settle();
    tap(popupItem(sheet, "guardianNoticeGotIt"));
    // The signal may come some time after the tap, so the test waits for it instead of checking at
    // once.
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));

    QMetaObject::invokeMethod(sheet, "open");
    settle();
    QTest::keyClick(&view, Qt::Key_Escape);
    // The spy is not cleared between the two rounds, so the second closing brings the count to
    // two. A signal sent twice for one closing would show up here as a wrong number.
    ASSERT_TRUE(waitUntil([&] { return closed.size() == 2; }));
}

TEST_F(GuardianEmailNotice, TheRoutedViewShowsTheSheetAndReportsItShownWhenDismissed) {
    AppRouter router;
    hostQml("AppRouterView {}", 420, 800);
    view.rootObject()->setProperty("router", QVariant::fromValue<QObject*>(&router));
    showHosted();
    QSignalSpy done(&router, &AppRouter::guardianEmailNoticeDone);
    // The number identifies the request and comes back as the first argument of the done signal,
    // so the caller can match the answer. The second argument says that the sheet was really
    // shown, even though it was dismissed with Escape.
    router.requestGuardianEmailNotice(7);
    settle();
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0][0].toInt(), 7);
    EXPECT_TRUE(done[0][1].toBool());
}

TEST(GuardianAssignableSets, ASetStoredAfterTheFirstReadIsListed) {
    GuardianWorld world;
    std::shared_ptr<AppDatabase> database = AppDatabase::memory();
    // Has to be in place before the provider is read, as the provider follows this database for
    // changes.
    world.scope.override(appDatabaseProvider, database);
    world.family->ruleSets = {{QStringLiteral("a"), QStringLiteral("Casa"), 1, 0, RuleSetMode::personal}};
    auto holder = world.scope.read(guardian::availableRuleSetsProvider);
    ASSERT_TRUE(waitUntil([&] { return holder->hasValue(); }));
    EXPECT_EQ(holder->value()->size(), 1);

    // Appending to the fake's list notifies nobody. It is done before the store is written, so
    // that the read set off by the write finds both sets; the other way round the read could still
    // see one.
    world.family->ruleSets.append({QStringLiteral("b"), QStringLiteral("Parental de Ana"), 1, 0, RuleSetMode::parental});
    await(database->upsertRuleSet(makeDocument(QStringLiteral("b"))));
    // The value is tested first because it may be absent while the list is being read again.
    ASSERT_TRUE(waitUntil([&] { return holder->value() && holder->value()->size() == 2; }));
    EXPECT_EQ(holder->value()->at(1).name, "Parental de Ana");
}

// --- pictures, in both languages -------------------------------------------------------------

class GuardianHomePictures : public GuardianHomeScreen {
protected:
    // Renders the current screen once per language under names such as guardian-home-today-en.
    // Portuguese comes last and stays set afterwards, so the steps between two calls find items by
    // their object name and not by their text.
    void both(const QString& name) {
        for (const char* code : {"en", "pt"}) {
            setLocale(QString::fromLatin1(code));
            render(name + QLatin1Char('-') + QString::fromLatin1(code));
        }
    }
};

TEST_F(GuardianHomePictures, TodayWeekAndCards) {
    world.supervision->usage = [](QString, SupervisionPeriod p) {
        // Starts from the common reply and adds a second app and a group of others, so that the
        // picture shows the ranking with more than one row. The total of 5400 seconds is an hour
        // and a half.
        auto s = summaryOf(p, 5400, -90);
        s.ranking.append({QStringLiteral("com.video"), QStringLiteral("Video"), QStringLiteral("video"), 900, 1});
        s.others = {3, 300, 4};
        return s;
    };
    world.supervision->feed = [](QString, SupervisionPeriod) {
        return ActivityFeed{QStringLiteral("UTC"),
                            {{wall(14, 5), LessonActivity{QStringLiteral("ingles"), 3, 4, 5}},
                             {wall(9, 10), BlockedActivity{3, QStringLiteral("com.game"), QStringLiteral("Game"), {},
                                                           RuleBlockCause{"r", QStringLiteral("School")}}}}};
    };
    // A Windows tablet with degraded protection, used for the third pair of pictures: no screen
    // time and a reason under the header. It is second in the list, so the phone is selected
    // first.
    auto tablet = childDevice("t", "Tablet", RulePlatform::windows);
    tablet.enforcementStatus = EnforcementStatus::degraded;
    tablet.reasons = {QStringLiteral("VPN off")};
    open({child("m1", "Ana", {childDevice("a", "Moto G"), tablet})});
    both(QStringLiteral("guardian-home-today"));
    tap(item("segment1"));
    settle();
    both(QStringLiteral("guardian-home-week"));
    // The period is still the week at this point, so the Windows pictures show that period.
    port->selection().select("t");
    settle();
    both(QStringLiteral("guardian-home-windows"));
}

TEST_F(GuardianHomePictures, DevicesThatCannotBeRead) {
    world.family->membersFail = true;
    open({child("m1", "Ana", {childDevice("a", "Moto G")})});
    // Stops the test if the failure is not on screen, so that no picture of another state is saved
    // under this name.
    ASSERT_TRUE(item("guardianHomeFailed")->isVisible());
    both(QStringLiteral("guardian-home-failed"));
}

// Takes over open() and the world from the Alerts fixture. The separate suite name lets a test
// filter run or skip the pictures on their own.
class GuardianAlertsPictures : public GuardianAlertsScreen {};

TEST_F(GuardianAlertsPictures, TamperRecordsThatCannotBeRead) {
    // The device list loads as usual and the feed alone fails, in contrast to the next test, where
    // the devices cannot be read.
    world.family->tamperFail = true;
    world.family->setTamper({});
    open();
    ASSERT_TRUE(item("guardianFeedFailed")->isVisible());
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        render(QStringLiteral("guardian-alerts-feed-failed-") + QString::fromLatin1(code));
    }
}

TEST_F(GuardianAlertsPictures, DevicesThatCannotBeRead) {
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")})});
    world.family->membersFail = true;
    world.family->setTamper({});
    open();
    ASSERT_TRUE(item("guardianAlertsDevicesFailed")->isVisible());
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        render(QStringLiteral("guardian-alerts-devices-failed-") + QString::fromLatin1(code));
    }
}

TEST_F(GuardianAlertsPictures, FeedRequestAndSettings) {
    const auto now = QDateTime::currentDateTimeUtc();
    TimeRequest request;
    request.id = QStringLiteral("r1");
    request.status = TimeRequestStatus::pending;
    request.minutes = 20;
    request.target = RuleTarget{AppTarget{RulePlatform::android, QStringLiteral("com.game"), QStringLiteral("Game")}};
    request.requestedAt = now.addSecs(-60);
    request.expiresAt = now.addSecs(1740);
    // The request is returned for d1 alone, so the picture shows both kinds of card: a request to
    // answer for Ana and time to release for Bruno.
    world.supervision->requests = [request](QString id) {
        return id == QLatin1String("d1") ? QList<TimeRequest>{request} : QList<TimeRequest>{};
    };
    GrantCommandView grant;
    grant.id = QStringLiteral("c1");
    grant.minutes = 15;
    grant.target = RuleTarget{DomainTarget{QStringLiteral("games.com")}};
    grant.createdAt = now.addSecs(-3600);
    // Created an hour ago, delivered after ten minutes and acknowledged ten seconds later, with
    // 600 seconds left. The grant is still running when the picture is taken.
    grant.expiresAt = now.addSecs(600);
    grant.deliveredAt = now.addSecs(-3000);
    grant.ackedAt = now.addSecs(-2990);
    world.supervision->grants = [grant](QString) { return QList<GrantCommandView>{grant}; };
    world.supervision->feed = [](QString, SupervisionPeriod) {
        return ActivityFeed{QStringLiteral("UTC"), {{wall(8, 0), ModeKeptActivity{QStringLiteral("Sleep"), 4}}}};
    };
    world.family->setMembers({child("m1", "Ana", {childDevice("d1", "Moto G")}),
                              child("m2", "Bruno", {childDevice("d2", "Galaxy")})});
    // These give two lines, as 10:21 is 21 minutes after the first record and too late to join the
    // line of 10:00 and 10:15.
    world.family->setTamper({revoked("a", 10, 0), revoked("b", 10, 15), revoked("c", 10, 21)});
    open();
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        render(QStringLiteral("guardian-alerts-") + QString::fromLatin1(code), 1600);
    }
    // The loop above ends in Portuguese, so the language is set back before the next tap.
    setLocale(QStringLiteral("en"));
    tap(item("segment2"));
    settle();
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        render(QStringLiteral("guardian-alerts-settings-") + QString::fromLatin1(code));
    }
}

class GuardianEmailNoticePictures : public ScreenHost {};

TEST_F(GuardianEmailNoticePictures, Sheet) {
    hostQml("Item { property alias sheet: notice\n GuardianEmailNoticeSheet { id: notice } }", 420, 800);
    showHosted();
    // The sheet does not open by itself. Without this call the pictures would show the empty item
    // around it.
    QMetaObject::invokeMethod(view.rootObject()->property("sheet").value<QObject*>(), "open");
    settle();
    for (const char* code : {"en", "pt"}) {
        setLocale(QString::fromLatin1(code));
        render(QStringLiteral("guardian-email-notice-") + QString::fromLatin1(code));
    }
}

}  // namespace
}  // namespace murvello::testing
