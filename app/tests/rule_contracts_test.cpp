/*
 * Pins down the small value types and holders that the rule code shares: target identity, role,
 * theme and alert settings, and the log of blocked attempts. Parsing is checked for its fallback
 * on absent or unknown text, and holders for the error they raise before a value is supplied. The
 * log tests run coroutines to their end through waitFor, which lets a plain test body read their
 * results.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <unordered_set>
#include <vector>

#include "core/contracts/block_hit_repository.h"
#include "core/contracts/rule_set_repository.h"
#include "core/contracts/settings_store.h"
#include "core/store/settings_store.h"

using namespace murvello;

// A default-constructed target equals the personal one, and the platform is part of the identity:
// the same id on two platforms makes two targets. Equal targets must hash alike, or lookups by
// target would miss.
TEST(RuleContracts, RuleSetTargetEqualityHashAndText) {
    const auto personal = RuleSetTarget::personal();
    const auto onWindows = RuleSetTarget::authored(QStringLiteral("abc"), RulePlatform::windows);
    const auto onAndroid = RuleSetTarget::authored(QStringLiteral("abc"), RulePlatform::android);
    EXPECT_EQ(personal, RuleSetTarget{});
    EXPECT_NE(personal, onWindows);
    EXPECT_NE(onWindows, onAndroid);
    EXPECT_EQ(onWindows, RuleSetTarget::authored(QStringLiteral("abc"), RulePlatform::windows));
    EXPECT_EQ(qHash(onWindows), qHash(RuleSetTarget::authored(QStringLiteral("abc"), RulePlatform::windows)));
    // Four entries go in, but the two personal ones are equal, which leaves 3.
    const std::unordered_set<RuleSetTarget> keys{personal, onWindows, onAndroid, RuleSetTarget::personal()};
    EXPECT_EQ(keys.size(), 3u);

    EXPECT_EQ(personal.toString(), QStringLiteral("RuleSetTarget.personal"));
    EXPECT_EQ(onWindows.toString(), QStringLiteral("RuleSetTarget.authored(abc, devicePlatform: RulePlatform.windows)"));
    EXPECT_EQ(GuardianRuleSetUnavailable(QStringLiteral("abc")).toString(),
              QStringLiteral("GuardianRuleSetUnavailable(abc)"));
}

TEST(RuleContracts, HoldersFailUntilTheCompositionFillsThem) {
    state::Scope scope;
    // Turns the outcome of a read into text: the error's message, or a marker if nothing was
    // thrown. Another exception type passes through and fails the test.
    auto message = [](auto&& read) {
        try {
            read();
        } catch (const NotProvidedError& error) {
            return std::string(error.what());
        }
        return std::string("<read>");
    };
    EXPECT_EQ(message([&] { scope.read(ruleSetRepositoriesProvider); }), "fornecido em main");
    EXPECT_EQ(message([&] { scope.read(ruleSetRepositoryProvider, RuleSetTarget::personal()); }), "fornecido em main");
    EXPECT_EQ(message([&] { scope.read(settingsStoreProvider); }), "fornecido em main");
    EXPECT_EQ(message([&] { scope.read(blockHitLogProvider); }), "fornecido em main");
}

TEST(RuleContracts, SettingsValues) {
    EXPECT_EQ(parseDeviceRole(QStringLiteral("resp")), DeviceRole::resp);
    EXPECT_EQ(parseDeviceRole(QStringLiteral("kid")), DeviceRole::kid);
    // Absent, unknown, wrongly cased and empty text fall back to the own role.
    for (const auto& stored : std::vector<std::optional<QString>>{std::nullopt, "own", "KID", ""}) {
        EXPECT_EQ(parseDeviceRole(stored), DeviceRole::own);
    }
    EXPECT_EQ(toName(DeviceRole::resp), QStringLiteral("resp"));
    EXPECT_EQ(parseThemeMode(QStringLiteral("dark")), ThemeMode::dark);
    EXPECT_EQ(parseThemeMode(QStringLiteral("sepia")), ThemeMode::system);

    // The stored list keeps its order and is read without trimming.
    EXPECT_EQ(parseDisabledAlertList(std::nullopt), std::vector<AlertPreference>{AlertPreference::lessons});
    // An absent setting means the default list, while a stored empty one means that nothing is
    // disabled.
    EXPECT_TRUE(parseDisabledAlertList(QString()).empty());
    // " tamper" keeps its leading space, so it matches no name and is dropped along with "bogus"
    // and the empty entry.
    const auto disabled = parseDisabledAlertList(QStringLiteral("weeklyReport, tamper,bogus,,timeRequest"));
    EXPECT_EQ(joinDisabledAlertList(disabled), QStringLiteral("weeklyReport,timeRequest"));
    EXPECT_EQ(parseDisabledAlertList(joinDisabledAlertList(disabled)), disabled);
}

namespace {

template <typename T>
T run(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// Takes the rows by value, so the coroutine frame owns them for as long as the task lives.
QCoro::Task<std::vector<StoredBlockHit>> rows(std::vector<StoredBlockHit> stored) { co_return stored; }

}  // namespace

TEST(RuleContracts, LocalBlockHitLog) {
    const QDateTime newer(QDate(2026, 3, 2), QTime(10, 5), QTimeZone::utc());
    const QDateTime older(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
    LocalBlockHitLog empty([] { return rows({}); });
    EXPECT_TRUE(run(empty.recent(20)).empty());

    LocalBlockHitLog log([=] {
        return rows({{QStringLiteral("example.com"), QStringLiteral("r1"), newer}, {std::nullopt, std::nullopt, older}});
    });
    // Asks for 1 row and gets both, since the limit does not cut what the source returns.
    const auto hits = run(log.recent(1));
    ASSERT_EQ(hits.size(), 2u) << "the stored newest rows, whatever is asked";
    EXPECT_EQ(hits[0].target, QStringLiteral("example.com"));
    EXPECT_EQ(hits[0].ruleId, QStringLiteral("r1"));
    EXPECT_EQ(hits[0].occurredAt, newer);
    // A row stored without a target reads as empty text, while an absent rule id stays absent.
    EXPECT_TRUE(hits[1].target.isEmpty());
    EXPECT_FALSE(hits[1].ruleId || hits[1].targetType);
}
