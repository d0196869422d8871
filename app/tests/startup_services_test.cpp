/*
 * Checks the pieces the app needs at startup one by one, without composing the services: local
 * time zone resolution, version text, providers and holders, settings controllers, the applied
 * document and the refreshes on resume. The collaborators are fakes that count or record calls,
 * scripted UTC offsets or an in-memory database, so the results do not depend on the machine's own
 * zone or stored settings. Coroutines are driven with await, and waitUntil covers state that may
 * arrive after a call has returned.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include "core/holders/app_holders.h"
#include "entry/app_services.h"
#include "entry/wake_observer.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/database.h"
#include "core/state/lifecycle_provider.h"
#include "platform/installed_version.h"
#include "platform/local_time_zone.h"
#include "task_wait.h"

#include "app_version.h"
#include "wait_until.h"

using namespace murvello;
using murvello::testing::waitUntil;
using murvello::testing::await;

namespace {

// Getters give fixed answers and setters only count, so nothing written can be read back. A
// controller that shows a new value after a write must therefore hold it in its own state.
class FakeSettings : public SettingsStore {
public:
    // Shared by all the setters: zero proves that none of them ran.
    int writes = 0;
    ThemeMode themeMode() const override { return ThemeMode::system; }
    bool onboardingCompleted() const override { return false; }
    bool gamificationCloudSyncEnabled() const override { return cloudSync; }
    DeviceRole deviceRole() const override { return DeviceRole::own; }
    AlertPreferences disabledAlerts() const override { return {AlertPreference::lessons}; }
    QCoro::Task<void> setThemeMode(ThemeMode) override { ++writes; co_return; }
    QCoro::Task<void> setOnboardingCompleted(bool) override { ++writes; co_return; }
    QCoro::Task<void> setGamificationCloudSync(bool) override { ++writes; co_return; }
    QCoro::Task<void> setDeviceRole(DeviceRole) override { ++writes; co_return; }
    QCoro::Task<void> setAlertEnabled(AlertPreference, bool) override { ++writes; co_return; }
    // Not changed by setGamificationCloudSync, which only adds to the write count.
    bool cloudSync = false;
};

// Keeps the reason of each syncNow call in order. A call to applyFromLocal leaves no trace here.
class FakeSync : public RuleSetSyncService {
public:
    QStringList reasons;
    QCoro::Task<void> applyFromLocal(bool) override { co_return; }
    QCoro::Task<void> syncNow(QString reason) override {
        reasons << reason;
        co_return;
    }
};

// In seconds, the unit of QTimeZone::offsetFromUtc: hours(-3) is -10800.
int hours(int h) { return h * 3600; }

// Fixes the year and the offsets and leaves the other sources as the system gives them. Any month
// but January gets the July offset, so a resolver that probes other months sees that one. The
// offsets are captured by value because the sources outlive this call.
platform::LocalZoneSources offsets(int january, int july) {
    auto sources = platform::systemLocalZoneSources();
    sources.currentYear = [] { return 2026; };
    sources.systemOffset = [january, july](const QDateTime& local) {
        return local.date().month() == 1 ? january : july;
    };
    return sources;
}

}  // namespace

TEST(StartupTimeZone, ResolvedByTheSystemsOffsetsNotItsName) {
    struct Case {
        int january, july;
        const char* expected;
    };
    // Each row is the January offset, the July offset and the zone expected. Equal offsets mean no
    // summer time; the last row is 1020 seconds, 17 minutes, and ends in the UTC fallback.
    const Case cases[] = {
        {hours(-3), hours(-3), "America/Sao_Paulo"},  // any Brazilian zone at UTC-3
        {0, 0, "UTC"},                                // before Europe/Lisbon, which has summer time
        {0, hours(1), "Europe/Lisbon"},
        {hours(-5), hours(-4), "America/New_York"},
        {17 * 60, 17 * 60, "UTC"},  // no zone has it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::initializeTimeZonesAndResolveLocal(offsets(c.january, c.july)),
                  QString::fromLatin1(c.expected))
            << c.january << " " << c.july;
    }
}

TEST(StartupTimeZone, SouthernSummerTimeIsFoundByTheDatabaseScan) {
    // Santiago: UTC-3 in January (summer), UTC-4 in July.
    const QString zone = platform::resolveLocalZoneName(offsets(hours(-3), hours(-4)));
    // Proves that the name came from the scan: were it a preferred candidate, this test would say
    // nothing about the fallback.
    EXPECT_FALSE(platform::preferredZoneCandidates().contains(zone.toLatin1())) << zone.toStdString();
    const QTimeZone found(zone.toLatin1());
    ASSERT_TRUE(found.isValid()) << zone.toStdString();
    // Both instants are noon in local time: 15:00 UTC less three hours in January, 16:00 UTC less
    // four in July.
    EXPECT_EQ(found.offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(15, 0), Qt::UTC)), hours(-3));
    EXPECT_EQ(found.offsetFromUtc(QDateTime(QDate(2026, 7, 15), QTime(16, 0), Qt::UTC)), hours(-4));
    // The first such zone of the database, in its own order.
    for (const QByteArray& name : QTimeZone::availableTimeZoneIds()) {
        const QTimeZone candidate(name);
        if (candidate.offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(15, 0), Qt::UTC)) == hours(-3) &&
            candidate.offsetFromUtc(QDateTime(QDate(2026, 7, 15), QTime(16, 0), Qt::UTC)) == hours(-4)) {
            EXPECT_EQ(QString::fromLatin1(name), zone);
            // Only the first match counts; later zones with the same two offsets would have other
            // names.
            break;
        }
    }
}

TEST(StartupVersion, NameAndBuildFromTheVersionText) {
    const auto installed = platform::installedAppVersion();
    ASSERT_TRUE(installed.has_value());
    // Joining the two parts with a plus sign must give back the whole version text, so nothing is
    // lost in the split.
    EXPECT_EQ(installed->name + QLatin1Char('+') + installed->build, QString::fromLatin1(kAppVersionText));
    EXPECT_EQ(platform::installedVersionCode(), installed->build.toInt());

    // The build comes first in the braces, then the name. A text with no name before the plus sign
    // is rejected as a whole.
    EXPECT_EQ(platform::parseVersionText(QStringLiteral("0.3.2+4")), (platform::AppVersion{"4", "0.3.2"}));
    EXPECT_EQ(platform::parseVersionText(QStringLiteral("+4")), std::nullopt);
    // A number followed by other characters is refused, not read as 4.
    EXPECT_EQ(platform::versionCodeOf(QStringLiteral("4a")), std::nullopt);
    EXPECT_EQ(platform::versionCodeOf(QStringLiteral("158")), 158);
}

TEST(StartupHolders, MustOverrideHoldersNameThemselves) {
    state::Scope scope;
    try {
        scope.read(appDatabaseProvider);
        FAIL() << "read without override";
    } catch (const MustOverrideError& error) {
        // The space after the name makes the match cover the whole name, not just the start of a
        // longer one.
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("appDatabaseProvider ")));
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("AppServices.overrides")));
    }
    EXPECT_FALSE(scope.read(storageEphemeralProvider));
    // Each pair holds the name the error must give and the read that causes it. Three of the reads
    // go through a derived provider, such as isCloudEnabledProvider, and the error must still name
    // the provider that lacks the override, here backendRuntimeProvider.
    for (const auto& read : std::vector<std::pair<QString, std::function<void()>>>{
             {"syncServiceProvider", [&] { scope.read(syncServiceProvider); }},
             {"backendRuntimeProvider", [&] { scope.read(isCloudEnabledProvider); }},
             {"authServiceProvider", [&] { scope.read(isSignedInProvider); }},
             {"syncServiceProvider", [&] { scope.read(syncStatusProvider); }},
         }) {
        try {
            read.second();
            // Records the failure without leaving the test, so the remaining providers are still
            // tried.
            ADD_FAILURE() << read.first.toStdString() << " read without override";
        } catch (const MustOverrideError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(read.first + QLatin1Char(' ')))
                << error.what();
        }
    }
    // The sync the settings controllers start is optional: none without one.
    EXPECT_EQ(scope.read(appSyncProvider), nullptr);
}

TEST(StartupHolders, SignedInFollowsTheRestoredUserUntilTheSessionStreamSpeaks) {
    StreamSource<std::optional<backend::AuthSession>> sessions;
    SignedInHolder restored(true, sessions.stream());
    EXPECT_TRUE(restored.signedIn());
    QSignalSpy changed(&restored, &SignedInHolder::changed);
    sessions.add(std::nullopt);
    EXPECT_FALSE(restored.signedIn());
    // An empty session still counts as signed in: its presence decides, not its fields.
    sessions.add(backend::AuthSession{});
    EXPECT_TRUE(restored.signedIn());
    // One signal for each flip, true to false and back. The checks follow each add directly, so
    // the holder must react before add returns.
    EXPECT_EQ(changed.count(), 2);
}

TEST(StartupHolders, ThemeModeChangesAtOnceAndWritesOnlyAChange) {
    auto settings = std::make_shared<FakeSettings>();
    ThemeModeController controller(settings);
    EXPECT_EQ(controller.mode(), ThemeMode::system);
    await(controller.select(ThemeMode::system));
    EXPECT_EQ(settings->writes, 0);
    await(controller.select(ThemeMode::dark));
    // The fake still answers system, so dark can only come from the controller.
    EXPECT_EQ(controller.mode(), ThemeMode::dark);
    EXPECT_EQ(settings->writes, 1);
}

TEST(StartupHolders, SettingsControllersWriteOnlyChangesAndStartTheCloudSync) {
    auto settings = std::make_shared<FakeSettings>();
    auto sync = std::make_shared<FakeSync>();
    SettingsControllers controllers(settings, sync);

    const auto preferences = controllers.alertPreferences();
    ASSERT_EQ(preferences.size(), 6u);
    // The store lists the disabled alerts, and the controller turns that into an enabled flag for
    // each: only lessons is off.
    for (const auto& [preference, enabled] : preferences) {
        EXPECT_EQ(enabled, preference != AlertPreference::lessons) << toName(preference).toStdString();
    }

    // All three values equal the current ones; tamper counts as on because the store does not list
    // it as disabled.
    await(controllers.setGamificationCloudSync(false));
    await(controllers.selectDeviceRole(DeviceRole::own));
    await(controllers.setAlertEnabled(AlertPreference::tamper, true));
    EXPECT_EQ(settings->writes, 0);
    EXPECT_TRUE(sync->reasons.isEmpty());

    QSignalSpy changed(&controllers, &SettingsControllers::gamificationCloudSyncChanged);
    await(controllers.setGamificationCloudSync(true));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings->writes, 1);
    // The setter may return before the sync has started, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !sync->reasons.isEmpty(); }));
    EXPECT_EQ(sync->reasons, QStringList{QStringLiteral("progresso na nuvem")});

    await(controllers.setAlertEnabled(AlertPreference::lessons, true));
    EXPECT_TRUE(controllers.alertPreferenceMap().value(QStringLiteral("lessons")).toBool());
}

TEST(StartupHolders, AppliedDocumentGivesModeFrictionAndExitLock) {
    auto database = AppDatabase::memory();
    AppliedDocumentHolder holder(*database);
    // Must be read before the event loop runs: until the first load ends the lock is undetermined,
    // which is distinct from the free state given when no document is stored.
    EXPECT_EQ(holder.accountExitLock(), AccountExitLock::indeterminado);
    EXPECT_TRUE(waitUntil([&] { return !holder.isLoading(); }));
    EXPECT_EQ(holder.accountExitLock(), AccountExitLock::liberado);
    EXPECT_EQ(holder.mode(), std::nullopt);
    EXPECT_EQ(holder.friction(), std::nullopt);

    RuleSetDocument parental;
    parental.rulesetId = QStringLiteral("6f1c2a9e-3b7d-4c21-9a55-0d8e4f7b1a23");
    parental.mode = RuleSetMode::parental;
    // The document asks for a delay, yet the holder is expected to report pin friction for this
    // parental set with its PIN entry.
    parental.friction = Friction{FrictionType::delay, 60};
    parental.parentalPin = ParentalPin{std::nullopt, true, std::nullopt};
    QSignalSpy changed(&holder, &AppliedDocumentHolder::changed);
    await(database->saveAppliedDocument(parental, {parental.rulesetId}));
    // The holder is not told directly; it has to pick up the saved document from the database by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return holder.mode() == RuleSetMode::parental; }));
    EXPECT_EQ(holder.accountExitLock(), AccountExitLock::supervisionado);
    ASSERT_TRUE(holder.friction().has_value());
    EXPECT_EQ(holder.friction()->type, FrictionType::pin);
}

TEST(StartupWake, OnlyAResumeRunsTheRefreshesInOrder) {
    QStringList calls;
    // The middle action throws and records nothing, so it is missing from the expected list while
    // the one after it is there.
    WakeActions actions{[&] { calls << "gamification"; }, [&] { throw std::runtime_error("lists"); },
                        [&] { calls << "updates"; }};
    platform::AppLifecycle lifecycle;
    WakeObserver observer(nullptr, actions);
    QObject::connect(&lifecycle, &platform::AppLifecycle::resumed, &observer, &WakeObserver::onResumed);
    // Building and connecting the observer must not run any refresh.
    EXPECT_TRUE(calls.isEmpty());
    // The refreshes run inside this call, so the list can be checked right after it without
    // waiting.
    lifecycle.simulateResume();
    // A failing refresh does not keep the next from running.
    EXPECT_EQ(calls, (QStringList{"gamification", "updates"}));
}
