/*
 * Drives the listener that does a guardian's work on a device: on entry it shows a notice once and
 * saves the alert preferences, it retries a failed save on return to the foreground, and it opens
 * tapped payloads. Fixture wires it to fakes for the sync service, the window and the device
 * cache, and become() changes the condition that sets it going. The work runs in coroutines, so
 * the tests use waitUntil for a result they expect and process events before checking that nothing
 * happened.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "core/contracts/supervision_unavailable.h"
#include "navigation/app_router.h"
#include "navigation/guardian_push_listener.h"
#include "wait_until.h"

using namespace murvello;
using murvello::testing::waitUntil;

namespace {

// Records what would be sent. noticeShown plays the stored mark: markNoticeShown() sets it and
// noticePending() answers from it, so a test that sets it beforehand skips the notice step.
class FakeAlertSync : public AlertSettingsSync {
public:
    struct Save {
        QString locale;
        QMap<AlertPreference, bool> preferences;
        QString zone;
    };
    QList<Save> saves;
    bool noticeShown = false;
    // Counted besides the flag, because a second marking would leave the flag looking the same.
    int noticeMarks = 0;
    bool offline = false;

    QCoro::Task<> save(QString locale, QMap<AlertPreference, bool> preferences, QString timeZone) override {
        // The co_return below makes this function a coroutine, so the exception is kept in the
        // task and surfaces where the task is awaited, not at the call. It is thrown before the
        // append, so a failed save leaves no entry.
        if (offline) throw SupervisionUnavailable(SupervisionUnavailableReason::offline);
        saves.append({locale, preferences, timeZone});
        co_return;
    }
    QCoro::Task<> markNoticeShown() override {
        noticeShown = true;
        ++noticeMarks;
        co_return;
    }
    QCoro::Task<bool> noticePending() override { co_return !noticeShown; }
};

class FakeUi : public GuardianPushUi {
public:
    bool isMounted = true;
    QString language = QStringLiteral("en");
    // False plays a window that cannot show the notice: showEmailNotice() then answers false and
    // counts nothing.
    bool noticeOpens = true;
    int notices = 0;
    QStringList navigations;

    bool mounted() const override { return isMounted; }
    QString languageCode() const override { return language; }
    QCoro::Task<void> afterFrame() override { co_return; }
    bool hasEmailNotice() const override { return true; }
    QCoro::Task<bool> showEmailNotice() override {
        if (noticeOpens) ++notices;
        co_return noticeOpens;
    }
    QCoro::Task<bool> openAgeGate() override { co_return false; }
    void navigate(const GuardianPushRoute& route) override {
        // The prefix records how the route is opened, so one string checks both that choice and
        // the location.
        navigations.append((pushesAboveShell(route) ? QStringLiteral("push ") : QStringLiteral("go ")) +
                           locationOf(route));
    }
};

// Written in upper case while the cache below is keyed by the lower-case form, so a tap finds the
// device only if the id is lowered on the way.
const char* kDevice = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// The lambdas handed to the listener capture `this`, so a Fixture must stay where it was built.
// They read the members at each call, which lets a test change the condition, preferences or
// devices later on.
struct Fixture {
    GuardianPushCondition condition = GuardianPushCondition::unknown;
    std::shared_ptr<GuardianPushConditionHolder> holder;
    std::shared_ptr<FakeAlertSync> sync = std::make_shared<FakeAlertSync>();
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    QMap<AlertPreference, bool> preferences{{AlertPreference::tamper, true}, {AlertPreference::weeklyReport, false}};
    QHash<QString, CachedDevice> devices;
    // Declared last and so destroyed first, while the members its callbacks read still exist.
    std::unique_ptr<GuardianPushListener> listener;

    // `windowUi`: the listener talks to that window instead of the fake.
    explicit Fixture(std::shared_ptr<GuardianPushUi> windowUi = nullptr) {
        holder = std::make_shared<GuardianPushConditionHolder>([this] { return condition; });
        CachedDevice active;
        active.id = QString::fromLatin1(kDevice).toLower();
        devices.insert(active.id, active);
        CachedDevice revoked;
        revoked.id = QStringLiteral("11111111-2222-3333-4444-555555555555");
        // The revoked device stays in the cache, so the listener has to look at revokedAt; a
        // lookup that succeeds is not enough.
        revoked.revokedAt = QDateTime::currentDateTimeUtc();
        devices.insert(revoked.id, revoked);

        GuardianPushDeps deps;
        deps.condition = holder;
        deps.preferences = [this] { return preferences; };
        deps.alertSync = sync;
        deps.timeZone = [] { return QStringLiteral("America/Sao_Paulo"); };
        // value() returns a default CachedDevice for an unknown id, so contains() is passed along
        // to tell a miss from a hit.
        deps.deviceById = [this](QString id) { return lookup(devices.value(id), devices.contains(id)); };
        deps.ui = windowUi ? windowUi : ui;
        listener = std::make_unique<GuardianPushListener>(std::move(deps));
        // The condition is still unknown at this point, so starting does no entry work; a test
        // triggers that through become().
        listener->start();
    }

    // Static and with parameters by value, so the coroutine frame owns all it uses and depends
    // neither on the Fixture nor on a temporary of the caller.
    static QCoro::Task<std::optional<CachedDevice>> lookup(CachedDevice device, bool found) {
        if (!found) co_return std::nullopt;
        co_return device;
    }

    // The new value must be stored first, since recompute() gets it by calling the lambda that
    // reads `condition`.
    void become(GuardianPushCondition next) {
        condition = next;
        holder->recompute();
    }
};

}  // namespace

TEST(NavPushListener, GuardianEntryShowsTheNoticeOnceAndSavesThePreferences) {
    Fixture f;
    EXPECT_TRUE(f.sync->saves.isEmpty());
    f.become(GuardianPushCondition::guardian);
    ASSERT_TRUE(waitUntil([&] { return f.sync->saves.size() == 1; }));
    EXPECT_EQ(f.ui->notices, 1);
    EXPECT_EQ(f.sync->noticeMarks, 1);
    EXPECT_EQ(f.sync->saves[0].locale, QStringLiteral("en"));
    EXPECT_EQ(f.sync->saves[0].preferences, f.preferences);
    EXPECT_EQ(f.sync->saves[0].zone, QStringLiteral("America/Sao_Paulo"));

    // Leaving and entering again runs the entry work again, without the notice.
    f.become(GuardianPushCondition::notGuardian);
    // No events are processed in between: the flag has already fallen when become() returns.
    EXPECT_FALSE(f.listener->entered());
    f.ui->language = QStringLiteral("pt");
    f.become(GuardianPushCondition::guardian);
    ASSERT_TRUE(waitUntil([&] { return f.sync->saves.size() == 2; }));
    EXPECT_EQ(f.ui->notices, 1);
    EXPECT_EQ(f.sync->saves[1].locale, QStringLiteral("pt-BR"));

    // A change of the preferences while a guardian saves them again.
    f.preferences[AlertPreference::weeklyReport] = true;
    // Changing the map signals nothing by itself; this call tells the listener to save again.
    f.listener->onPreferencesChanged();
    ASSERT_TRUE(waitUntil([&] { return f.sync->saves.size() == 3; }));
    EXPECT_TRUE(f.sync->saves[2].preferences.value(AlertPreference::weeklyReport));
}

TEST(NavPushListener, NothingHappensForANonGuardianOrWhileUnknown) {
    Fixture f;
    f.become(GuardianPushCondition::notGuardian);
    f.listener->onPreferencesChanged();
    f.listener->onResumed();
    // Gives queued work a turn, so that the empty results below do not merely mean that it has yet
    // to run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.sync->saves.isEmpty());
    EXPECT_EQ(f.ui->notices, 0);
    EXPECT_FALSE(f.listener->entered());
}

TEST(NavPushListener, NoticeWithNowhereToShowItStopsWithoutMarkingOrSaving) {
    Fixture f;
    f.ui->noticeOpens = false;
    f.become(GuardianPushCondition::guardian);
    QCoreApplication::processEvents();
    // With the mark unset, noticePending() still answers true, so the notice is not taken for
    // shown.
    EXPECT_EQ(f.sync->noticeMarks, 0);
    EXPECT_TRUE(f.sync->saves.isEmpty());
}

// Through the router: the view is asked to show the notice sheet; once it
// reports the sheet closed, the mark is stored and the preferences, language
// and zone are saved.
TEST(NavPushListener, TheRouterShowsTheNoticeThenThePreferencesAreSaved) {
    AppRouter router;
    router.setViewAttached(true);
    // Plays the view. The queued connection answers from the event loop, after the emission has
    // returned, and passes the ticket back to name the request that was closed.
    QObject::connect(&router, &AppRouter::guardianEmailNoticeRequested, &router,
                     [&router](int ticket) { router.guardianEmailNoticeClosed(ticket, true); }, Qt::QueuedConnection);
    EXPECT_FALSE(router.guardianEmailNoticeSource().isEmpty());
    // RouterPushUi gets a plain pointer; the router is declared before the fixture and therefore
    // outlives the listener.
    Fixture f(std::make_shared<RouterPushUi>(&router));
    f.become(GuardianPushCondition::guardian);
    ASSERT_TRUE(waitUntil([&] { return f.sync->saves.size() == 1; }));
    EXPECT_EQ(f.sync->noticeMarks, 1);
    EXPECT_EQ(f.sync->saves[0].preferences, f.preferences);
    EXPECT_EQ(f.sync->saves[0].zone, QStringLiteral("America/Sao_Paulo"));
}

TEST(NavPushListener, OfflineSaveIsRetriedOnEachReturnToTheForeground) {
    Fixture f;
    f.sync->noticeShown = true;
    f.sync->offline = true;
    f.become(GuardianPushCondition::guardian);
    ASSERT_TRUE(waitUntil([&] { return f.listener->preferencesPending(); }));

    // Still offline, so this retry fails too. The pending flag has to survive it, or the next
    // return would have nothing to retry.
    f.listener->onResumed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.listener->preferencesPending());

    f.sync->offline = false;
    f.listener->onResumed();
    ASSERT_TRUE(waitUntil([&] { return !f.listener->preferencesPending(); }));
    // The two failed attempts threw before appending, so the list holds 1 entry rather than 3.
    EXPECT_EQ(f.sync->saves.size(), 1);

    // Once saved, a return to the foreground saves nothing more.
    f.listener->onResumed();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.sync->saves.size(), 1);
}

TEST(NavPushListener, TapsWaitForTheConditionAndOnlyOpenKnownDevices) {
    Fixture f;
    f.sync->noticeShown = true;
    const QString device = QStringLiteral("/family/device/") + QString::fromLatin1(kDevice);

    // While the condition is unknown a tap is held, neither opened nor dropped.
    f.listener->openTap(QStringLiteral("/resp/alertas"));
    f.listener->openTap(device);  // replaces the pending one
    EXPECT_EQ(f.listener->pendingTap(), device);
    f.become(GuardianPushCondition::guardian);
    ASSERT_TRUE(waitUntil([&] { return f.ui->navigations.size() == 1; }));
    // A single navigation shows that the first tap is gone, and the id now has the lower-case form
    // used by the cache.
    EXPECT_EQ(f.ui->navigations[0], QStringLiteral("push /family/device/") + QString::fromLatin1(kDevice).toLower());

    struct Case {
        const char* payload;
        const char* navigation;  // nullptr: ignored
    };
    // A device opens only if the payload parses and the id is cached and not revoked; each nullptr
    // row fails one of these. The trailing slash and the leading space are not trimmed away, so
    // those payloads do not parse.
    const Case cases[] = {
        {"/resp/alertas", "go /resp/alertas"},
        {"/family/device/11111111-2222-3333-4444-555555555555", nullptr},  // revoked
        {"/family/device/99999999-2222-3333-4444-555555555555", nullptr},  // not cached
        {"/family/device/0F8FAD5B-D9CB-469F-A165-70867728950E/", nullptr},
        {" /resp/alertas", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // A navigation left from an earlier case would satisfy the wait below at once.
        f.ui->navigations.clear();
        f.listener->openTap(QString::fromLatin1(c.payload));
        QCoreApplication::processEvents();
        if (c.navigation) {
            ASSERT_TRUE(waitUntil([&] { return !f.ui->navigations.isEmpty(); }));
            EXPECT_EQ(f.ui->navigations[0], QString::fromLatin1(c.navigation));
        } else {
            EXPECT_TRUE(f.ui->navigations.isEmpty());
        }
    }

    // A pending tap is dropped when the device turns out not to be a guardian's.
    f.become(GuardianPushCondition::unknown);
    f.listener->openTap(QStringLiteral("/resp/alertas"));
    f.become(GuardianPushCondition::notGuardian);
    EXPECT_FALSE(f.listener->pendingTap().has_value());
}

// English gives "en" with or without a region; the other inputs here, a missing language included,
// fall back to "pt-BR".
TEST(NavPushListener, AlertLanguage) {
    EXPECT_EQ(alertLanguageOf(QStringLiteral("en")), QStringLiteral("en"));
    EXPECT_EQ(alertLanguageOf(QStringLiteral("en_GB")), QStringLiteral("en"));
    EXPECT_EQ(alertLanguageOf(QStringLiteral("pt")), QStringLiteral("pt-BR"));
    EXPECT_EQ(alertLanguageOf(QStringLiteral("fr")), QStringLiteral("pt-BR"));
    EXPECT_EQ(alertLanguageOf(std::nullopt), QStringLiteral("pt-BR"));
}
