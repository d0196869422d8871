/*
 * Tests how KidProfileStore keeps a child's link to a family. Settings rows hold the pairing, a
 * separate secret store holds the device token, and link() gives the state derived from the rows.
 * Tests seed the rows before loading, because load is what reads them, and then check both the
 * link and the stored values. Successful writes announce the new link through changes(), and
 * leaving passes through a pending state before the coin ledger is cleared.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/kid/kid_coin_dao.h"
#include "core/state/errors.h"
#include "db_test_support.h"
#include "kid_test_support.h"

namespace murvello {
namespace {

using namespace kid_test;

struct LinkCase {
    const char* name;
    // Keys are compared as pointers, not as text. Use the kid_keys constants: an equal string at
    // another address would be a second entry, and erase would miss it.
    std::map<const char*, QString> settings;
    KidLinkStatus status;
    std::optional<KidLeftNotice> notice;
};

class KidProfileStoreTest : public ::testing::Test, public KidFixture {};

TEST_F(KidProfileStoreTest, TheLinkReadsFromTheSettings) {
    const std::map<const char*, QString> complete{{kid_keys::deviceId, "d"},
                                                  {kid_keys::memberId, "m"},
                                                  {kid_keys::familyId, "f"},
                                                  {kid_keys::pairedAt, "2026-03-01T10:00:00.123Z"}};
    // Works on a copy of the complete pairing; an entry with a known key replaces its value.
    auto with = [&](std::map<const char*, QString> extra) {
        auto all = complete;
        for (auto& [k, v] : extra) all[k] = v;
        return all;
    };
    auto without = [&](const char* key) {
        auto all = complete;
        all.erase(key);
        return all;
    };
    // The rows fix an order of precedence: a pending departure beats a complete pairing, and a
    // complete pairing beats an old notice. Notice values are case-sensitive, so "Device" gives no
    // notice. A pairing with a missing part or an unreadable date counts as unpaired and raises no
    // error.
    const std::vector<LinkCase> cases{
        {"nothing", {}, KidLinkStatus::unpaired, std::nullopt},
        {"complete", complete, KidLinkStatus::paired, std::nullopt},
        {"no member id", without(kid_keys::memberId), KidLinkStatus::unpaired, std::nullopt},
        {"no paired_at", without(kid_keys::pairedAt), KidLinkStatus::unpaired, std::nullopt},
        {"unreadable paired_at", with({{kid_keys::pairedAt, "yesterday"}}), KidLinkStatus::unpaired, std::nullopt},
        {"pending wins over a complete pairing", with({{kid_keys::leftFamily, "computer_pending"}}),
         KidLinkStatus::leftAwaitingPin, std::nullopt},
        {"left by the family", {{kid_keys::leftFamily, "device"}}, KidLinkStatus::unpaired, KidLeftNotice::device},
        {"left here", {{kid_keys::leftFamily, "computer"}}, KidLinkStatus::unpaired, KidLeftNotice::computer},
        {"unknown notice", {{kid_keys::leftFamily, "Device"}}, KidLinkStatus::unpaired, std::nullopt},
        {"paired ignores a stale notice", with({{kid_keys::leftFamily, "device"}}), KidLinkStatus::paired,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row gets its own database, so settings from one case cannot complete the pairing of
        // the next.
        auto fresh = AppDatabase::memory();
        for (const auto& [key, value] : c.settings) putSetting(*fresh, key, value);
        auto store = await(KidProfileStore::load(*fresh, secrets));
        EXPECT_EQ(store->link().status, c.status) << c.name;
        EXPECT_EQ(store->link().leftNotice, c.notice) << c.name;
        // The profile exists exactly when the status is paired, so code that dereferences it must
        // check the status or the optional first.
        EXPECT_EQ(store->link().profile.has_value(), c.status == KidLinkStatus::paired) << c.name;
    }
}

TEST_F(KidProfileStoreTest, TheProfileReadsGradeAndMarks) {
    seedPairing(*db);
    // "x3" gives no grade at all; the 3 is not picked out of it.
    putSetting(*db, kid_keys::grade, "x3");
    putSetting(*db, kid_keys::setupDone, "true");
    // For the marks "true" counts as set, while "yes" reads as not set.
    putSetting(*db, kid_keys::nativeLinked, "yes");
    loadStore();
    const KidProfile profile = *store->link().profile;
    EXPECT_EQ(profile.deviceId, "dev-1");
    EXPECT_EQ(profile.grade, std::nullopt);
    EXPECT_TRUE(profile.setupDone);
    EXPECT_FALSE(profile.nativeLinked);
}

TEST_F(KidProfileStoreTest, TheDeviceTokenIsMadeOnceAndKeptInTheSecretStore) {
    loadStore();
    int draws = 0;
    // Replaces the random source with a fixed, counted one, so the token can be predicted and a
    // second draw noticed.
    store = await(KidProfileStore::load(*db, secrets, [&](int n) {
        ++draws;
        // Three 0xfb bytes encode to "-_v7" in the URL-safe alphabet and to "+/v7" in the standard
        // one, so this value tells the two apart.
        return QByteArray(n, '\xfb');
    }));
    const QString token = await(store->ensureDeviceToken());
    EXPECT_EQ(token.size(), 44);
    EXPECT_EQ(token, QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)));
    EXPECT_TRUE(token.contains('_') || token.contains('-'));
    // 32 is ten groups of three bytes with two left over, so the last group ends in a single
    // padding sign.
    EXPECT_TRUE(token.endsWith('='));
    EXPECT_EQ(await(store->ensureDeviceToken()), token);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(secrets->read("kid.device_token"), token);
    // The token must not appear among the settings rows, only in the secret store.
    EXPECT_EQ(setting(*db, kid_keys::deviceToken), std::nullopt);

    // A new process finds it again; discarding forgets it everywhere.
    auto reloaded = await(KidProfileStore::load(*db, secrets));
    // No byte source is passed to this load, and the equal value shows that the token was read
    // back and not drawn again.
    EXPECT_EQ(reloaded->deviceToken(), token);
    await(reloaded->discardDeviceToken());
    EXPECT_EQ(reloaded->deviceToken(), std::nullopt);
    EXPECT_EQ(secrets->read("kid.device_token"), std::nullopt);
}

// Loading moves the token: it is usable at once, and its settings row is gone afterwards, so no
// second copy stays in the database.
TEST_F(KidProfileStoreTest, ATokenLeftInTheSettingsMovesToTheSecretStore) {
    putSetting(*db, kid_keys::deviceToken, "legacy-token");
    loadStore();
    EXPECT_EQ(store->deviceToken(), "legacy-token");
    EXPECT_EQ(secrets->read("kid.device_token"), "legacy-token");
    EXPECT_EQ(setting(*db, kid_keys::deviceToken), std::nullopt);
}

TEST_F(KidProfileStoreTest, SavePairingStoresTheLinkAndAnnouncesIt) {
    // State from an earlier family: the notice must go with the new pairing, while the setup mark
    // survives it.
    putSetting(*db, kid_keys::leftFamily, "device");
    putSetting(*db, kid_keys::setupDone, "true");
    loadStore();
    // Declared before the subscription, whose callback refers to it, and so destroyed after it.
    std::vector<KidLink> seen;
    auto subscription = store->changes().listen([&](const KidLink& link) { seen.push_back(link); });
    // 11:05:09.123 at three hours behind UTC is stored as 14:05:09.123Z, milliseconds included.
    const QDateTime at = QDateTime(QDate(2025, 3, 1), QTime(11, 5, 9, 123), QTimeZone(-3 * 3600));
    await(store->savePairing("dev-9", "tok", "fam-9", "mem-9", at));
    EXPECT_EQ(setting(*db, kid_keys::pairedAt), "2025-03-01T14:05:09.123Z");
    EXPECT_EQ(setting(*db, kid_keys::leftFamily), std::nullopt);
    EXPECT_EQ(setting(*db, kid_keys::familyId), "fam-9");
    EXPECT_EQ(store->deviceToken(), "tok");
    // The pairing writes several rows but is announced once, as a whole, so a listener does not
    // see a half-made link.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, KidLinkStatus::paired);
    EXPECT_EQ(seen[0].profile->deviceId, "dev-9");
    EXPECT_TRUE(seen[0].profile->setupDone);
    EXPECT_FALSE(seen[0].profile->nativeLinked);

    await(store->saveDetails("  Ana Luiza \t", 3));
    // Blanks and tabs are trimmed at both ends; the space inside the name stays.
    EXPECT_EQ(setting(*db, kid_keys::displayName), "Ana Luiza");
    EXPECT_EQ(setting(*db, kid_keys::grade), "3");
    await(store->saveGrade(4));
    await(store->markNativeLinked());
    EXPECT_EQ(store->link().profile->grade, 4);
    EXPECT_TRUE(store->link().profile->nativeLinked);
    // One announcement for the pairing and one each for the details, the grade and the native
    // mark.
    EXPECT_EQ(seen.size(), 4u);
}

// Leaving has two steps. The pending one drops the token but keeps the ledger, and only markLeft
// clears the link rows and the coin events.
TEST_F(KidProfileStoreTest, LeavingClearsTheTwelveLinkKeysAndTheLedgerOnlyWhenConfirmed) {
    loadStore();
    await(store->savePairing("dev-1", "tok", "fam-1", "mem-1", utc(2026, 3, 1)));
    await(store->saveDetails("Ana", 3));
    // Fills link rows that the two saves above do not set to "x", so the later check does not pass
    // on rows that were never there.
    for (const char* key : {kid_keys::setupDone, kid_keys::nativeLinked, kid_keys::coinCursor, kid_keys::pausedAt,
                            kid_keys::rulesetsSourceSha})
        putSetting(*db, key, "x");
    putSetting(*db, "ui.device_role", "kid");
    KidCoinDao dao(*db);
    await(dao.insertEvent("lesson|l1", KidCoinKind::lesson, "2026-03-01", 10, "l1", utc(2026, 3, 1)));

    await(store->markLeftAwaitingPin());
    EXPECT_EQ(store->link().status, KidLinkStatus::leftAwaitingPin);
    EXPECT_EQ(setting(*db, kid_keys::leftFamily), "computer_pending");
    EXPECT_EQ(await(dao.allEvents()).size(), 1);
    EXPECT_EQ(store->deviceToken(), std::nullopt);

    await(store->markLeft(KidLeftNotice::computer));
    // Goes through linkKeys itself, so a key added to that list is checked too. leftFamily has to
    // stay out of it, because the notice must survive the clearing.
    for (const char* key : kid_keys::linkKeys) EXPECT_EQ(setting(*db, key), std::nullopt) << key;
    // The device role is not part of the link: the computer remains a child's computer after
    // leaving.
    EXPECT_EQ(setting(*db, "ui.device_role"), "kid");
    EXPECT_EQ(setting(*db, kid_keys::leftFamily), "computer");
    EXPECT_TRUE(await(dao.allEvents()).isEmpty());
    EXPECT_EQ(store->link(), (KidLink{KidLinkStatus::unpaired, std::nullopt, KidLeftNotice::computer}));
}

TEST_F(KidProfileStoreTest, AStoreWithoutDatabaseRefusesEveryWrite) {
    auto bare = KidProfileStore::unconfigured();
    EXPECT_EQ(bare->link().status, KidLinkStatus::unpaired);
    std::vector<KidLink> seen;
    auto subscription = bare->changes().listen([&](const KidLink& link) { seen.push_back(link); });
    // This failureOf returns the error's text, unlike the one in the gateway tests, which returns
    // the exception.
    EXPECT_EQ(testing::failureOf(bare->ensureDeviceToken()), "perfil da criança sem banco");
    // The failed call must not leave a token in memory that was never stored.
    EXPECT_EQ(bare->deviceToken(), std::nullopt);
    EXPECT_EQ(testing::failureOf(bare->saveGrade(3)), "perfil da criança sem banco");
    EXPECT_EQ(testing::failureOf(bare->markLeft(KidLeftNotice::device)), "perfil da criança sem banco");
    // A refused write announces nothing, so listeners do not react to a change that did not
    // happen.
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace murvello
