/*
 * Covers local settings on two levels: plain texts by key in the database, and LocalSettingsStore,
 * which loads those texts into typed values and writes changes back. Once loaded, the store
 * answers from memory, so a change made straight in the table shows up only after a reload.
 * Throughout, a key that is absent and a key holding an empty text are different states. The tests
 * use in-memory databases of their own, so no setting leaks from one to another.
 */
#include "db_test_support.h"

#include "core/store/settings_store.h"

#include <gtest/gtest.h>

using namespace murvello;
using murvello::testing::await;
using murvello::testing::settle;

TEST(DbSettings, PutReplacesRemoveDeletesAndAbsentIsItsOwnState) {
    auto db = AppDatabase::memory();
    EXPECT_EQ(await(db->setting("k")), std::nullopt);
    await(db->putSetting("k", ""));
    EXPECT_EQ(await(db->setting("k")), QString(""));
    await(db->putSetting("k", "2"));
    // Reads the table itself to prove that the second put replaced the row; a lookup by key alone
    // could hide a duplicate.
    auto rows = await(db->run([](Connection& c) {
        return c.select("SELECT key, value FROM local_settings WHERE key = 'k'", {},
                        [](const ResultRow& r) { return LocalSetting{r.text("key"), r.text("value")}; });
    }));
    EXPECT_EQ(rows, (std::vector<LocalSetting>{{"k", "2"}}));
    // The result is the number of rows deleted, so removing an absent key gives 0 and is not an
    // error.
    EXPECT_EQ(await(db->removeSetting("k")), 1);
    EXPECT_EQ(await(db->removeSetting("k")), 0);
    EXPECT_EQ(await(db->setting("k")), std::nullopt);
}

TEST(DbSettings, WatchDeliversTheCurrentValueAndEveryChangeOfTheTable) {
    auto db = AppDatabase::memory();
    std::vector<std::optional<QString>> seen;
    auto subscription = db->watchSetting("family.id").listen(nullptr, [&](const std::optional<QString>& v) {
        seen.push_back(v);
    });
    // Settling after each write lets its delivery arrive before the next change, which makes the
    // exact list at the end predictable.
    settle(*db);
    await(db->putSetting("family.id", "f1"));
    settle(*db);
    await(db->putSetting("member.id", "m1"));  // same table: may repeat the value
    settle(*db);
    await(db->removeSetting("family.id"));
    settle(*db);
    // The second "f1" comes from writing member.id: the watch reacts to the table, not to the key.
    // The final nullopt is the removal.
    EXPECT_EQ(seen, (std::vector<std::optional<QString>>{std::nullopt, QString("f1"), QString("f1"), std::nullopt}));
}

TEST(DbSettings, KidDeviceIsExactlyTheKidRole) {
    auto db = AppDatabase::memory();
    // The absent case has to come first, because the cases share one database and each later one
    // overwrites the role. The match is case-sensitive, so "Kid" is not a kid device.
    for (const auto& [stored, kid] : std::vector<std::pair<std::optional<QString>, bool>>{
             {std::nullopt, false}, {QString("kid"), true}, {QString("Kid"), false}, {QString("guardian"), false}}) {
        if (stored) await(db->putSetting("ui.device_role", *stored));
        EXPECT_EQ(await(db->isKidDevice()), kid) << (stored ? stored->toStdString() : "absent");
    }
}

TEST(DbSettingsStore, NewDatabaseLoadsTheDefaults) {
    auto db = AppDatabase::memory();
    auto store = await(LocalSettingsStore::load(*db));
    EXPECT_EQ(store->themeMode(), ThemeMode::system);
    EXPECT_FALSE(store->onboardingCompleted());
    EXPECT_FALSE(store->gamificationCloudSyncEnabled());
    EXPECT_EQ(store->deviceRole(), DeviceRole::own);
    // Lessons are switched off until the user says otherwise, so the list of disabled alerts
    // doesn't start out empty.
    EXPECT_EQ(store->disabledAlertList(), std::vector<AlertPreference>{AlertPreference::lessons});
}

TEST(DbSettingsStore, StoredTextsDecodeExactly) {
    // One stored text, or none, for a key and the condition that the store loaded from it must
    // meet.
    struct Case {
        const char* key;
        std::optional<QString> stored;
        std::function<bool(const LocalSettingsStore&)> holds;
    };
    // Decoding is exact, and unknown text falls back to the default: "Dark" gives the system
    // theme, "TRUE" counts as false and "guardian" gives the own role. For alerts, an absent key
    // yields the default, lessons, while an empty text means nothing is disabled. Names aren't
    // trimmed, so " tamper" is unknown and skipped.
    const std::vector<Case> cases = {
        {"ui.theme_mode", QString("dark"), [](const auto& s) { return s.themeMode() == ThemeMode::dark; }},
        {"ui.theme_mode", QString("light"), [](const auto& s) { return s.themeMode() == ThemeMode::light; }},
        {"ui.theme_mode", QString("Dark"), [](const auto& s) { return s.themeMode() == ThemeMode::system; }},
        {"ui.theme_mode", QString(""), [](const auto& s) { return s.themeMode() == ThemeMode::system; }},
        {"ui.onboarding_done", QString("true"), [](const auto& s) { return s.onboardingCompleted(); }},
        {"ui.onboarding_done", QString("TRUE"), [](const auto& s) { return !s.onboardingCompleted(); }},
        {"gamification.cloud_sync_enabled", QString("true"), [](const auto& s) { return s.gamificationCloudSyncEnabled(); }},
        {"ui.device_role", QString("resp"), [](const auto& s) { return s.deviceRole() == DeviceRole::resp; }},
        {"ui.device_role", QString("kid"), [](const auto& s) { return s.deviceRole() == DeviceRole::kid; }},
        {"ui.device_role", QString("guardian"), [](const auto& s) { return s.deviceRole() == DeviceRole::own; }},
        {"ui.alerts_disabled", QString(""), [](const auto& s) { return s.disabledAlertList().empty(); }},
        {"ui.alerts_disabled", std::nullopt,
         [](const auto& s) { return s.disabledAlerts() == AlertPreferences{AlertPreference::lessons}; }},
        {"ui.alerts_disabled", QString("tamper,bogus,tamper,newApp"),
         [](const auto& s) {
             // The unknown name and the repeated "tamper" drop out, and the rest keep their stored
             // order.
             return s.disabledAlertList() ==
                    std::vector<AlertPreference>{AlertPreference::tamper, AlertPreference::newApp};
         }},
        {"ui.alerts_disabled", QString(" tamper"), [](const auto& s) { return s.disabledAlertList().empty(); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.key) + "=" + (testCase.stored ? testCase.stored->toStdString() : "absent"));
        // A new database for each case keeps a key stored by one case from reaching the next.
        auto db = AppDatabase::memory();
        if (testCase.stored) {
            await(db->putSetting(testCase.key, *testCase.stored));
        } else {
            await(db->removeSetting(testCase.key));
        }
        auto store = await(LocalSettingsStore::load(*db));
        EXPECT_TRUE(testCase.holds(*store));
    }
}

TEST(DbSettingsStore, SettersChangeMemoryFirstThenWriteTheKey) {
    auto db = AppDatabase::memory();
    auto store = await(LocalSettingsStore::load(*db));
    // The task is held instead of awaited at once, so the test can look at the store between the
    // change in memory and the finished write.
    auto pending = store->setThemeMode(ThemeMode::dark);
    EXPECT_EQ(store->themeMode(), ThemeMode::dark) << "visible before the write completes";
    await(std::move(pending));
    await(store->setOnboardingCompleted(true));
    await(store->setGamificationCloudSync(true));
    await(store->setDeviceRole(DeviceRole::kid));
    EXPECT_EQ(await(db->setting("ui.theme_mode")), QString("dark"));
    EXPECT_EQ(await(db->setting("ui.onboarding_done")), QString("true"));
    EXPECT_EQ(await(db->setting("gamification.cloud_sync_enabled")), QString("true"));
    EXPECT_EQ(await(db->setting("ui.device_role")), QString("kid"));
    // The database's own check reads the same key that the store's setter wrote, so the two agree.
    EXPECT_TRUE(await(db->isKidDevice()));
    // Switching off writes "false" and does not remove the key.
    await(store->setGamificationCloudSync(false));
    EXPECT_EQ(await(db->setting("gamification.cloud_sync_enabled")), QString("false"));
}

TEST(DbSettingsStore, AlertListKeepsItsStoredOrder) {
    auto db = AppDatabase::memory();
    await(db->putSetting("ui.alerts_disabled", "tamper,bogus,tamper,newApp"));
    auto store = await(LocalSettingsStore::load(*db));
    await(store->setAlertEnabled(AlertPreference::lessons, false));
    // The new name goes to the end, and the rewrite also drops the unknown and repeated names that
    // were in the stored text.
    EXPECT_EQ(await(db->setting("ui.alerts_disabled")), QString("tamper,newApp,lessons"));
    await(store->setAlertEnabled(AlertPreference::timeRequest, true));  // not disabled: rewritten as is
    EXPECT_EQ(await(db->setting("ui.alerts_disabled")), QString("tamper,newApp,lessons"));
    await(store->setAlertEnabled(AlertPreference::timeRequest, false));
    EXPECT_EQ(await(db->setting("ui.alerts_disabled")), QString("tamper,newApp,lessons,timeRequest"));
    for (auto preference : {AlertPreference::tamper, AlertPreference::newApp, AlertPreference::lessons,
                            AlertPreference::timeRequest}) {
        await(store->setAlertEnabled(preference, true));
    }
    // With the last alert enabled again, an empty text is stored. Removing the key instead would
    // bring back the default and disable lessons at the next load.
    EXPECT_EQ(await(db->setting("ui.alerts_disabled")), QString(""));
    EXPECT_TRUE(store->disabledAlerts().empty());
}

TEST(DbSettingsStore, ReloadReadsTheCloudSyncFlagAgain) {
    auto db = AppDatabase::memory();
    await(db->putSetting("gamification.cloud_sync_enabled", "true"));
    auto store = await(LocalSettingsStore::load(*db));
    EXPECT_TRUE(store->gamificationCloudSyncEnabled());
    // Changes the table without going through the store, which still holds true in memory until it
    // is reloaded.
    await(db->removeSetting("gamification.cloud_sync_enabled"));
    await(store->reloadAccountSettings());
    // The reload finds no key and returns to the default instead of keeping the old value.
    EXPECT_FALSE(store->gamificationCloudSyncEnabled());
}
