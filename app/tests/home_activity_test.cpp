// The personal home's derived values: today's activity, the modes line and
// the order of today's task rows.

#include <gtest/gtest.h>

#include "features/home/home_activity.h"
#include "l10n/catalogue.h"

namespace murvello::testing::home_activity_test {
namespace {

// Checks the plain functions that turn rule documents, block hits and ledger events into what the
// home shows, with no view model or screen. The tests build small inputs with the helpers below
// and pass kNow and kZone explicitly, so results don't depend on the machine's clock or zone.
// Entries come from homeActivityEntries and are then worded by homeActivityRow, in the language of
// the catalogue handed in. Mode phrases and task ordering are tested the same way, by comparing
// returned values.
const l10n::AppLocalizationsEn kEn;
const l10n::AppLocalizationsPt kPt;
const QTimeZone kZone("America/Sao_Paulo");
// 15:00 local on 2026-03-04.
const QDateTime kNow(QDate(2026, 3, 4), QTime(15, 0), kZone);

// Times are given as minutes before kNow and stored in UTC, so the code under test has to convert
// back to kZone itself.
BlockHitEvent hit(int minutesAgo, QString target, std::optional<QString> ruleId = std::nullopt) {
    return {kNow.addSecs(-60 * minutesAgo).toUTC(), std::move(target), std::move(ruleId), std::nullopt};
}

// The id comes from minutesAgo, so two events with the same offset share an id. The day is the
// local date in kZone, not the UTC date: 22:00 local on 4 March is already 5 March in UTC but must
// count as the 4th.
GameEvent event(int minutesAgo, QString kind, std::int64_t minutes, QString detail = QStringLiteral("{}")) {
    GameEvent e;
    e.id = QStringLiteral("e%1").arg(minutesAgo);
    e.kind = std::move(kind);
    e.occurredAt = kNow.addSecs(-60 * minutesAgo).toUTC();
    e.day = e.occurredAt.toTimeZone(kZone).date().toString(Qt::ISODate);
    e.folegoMinutes = minutes;
    e.detailJson = std::move(detail);
    return e;
}

// Gives one source for each kind of subtitle: r-mode points to mode m1 through modeId, r-plain has
// no mode and a wildcard domain, and q1 is a quota rather than a rule.
RuleSetDocument documentWithModeAndQuota() {
    RuleSetDocument document;
    document.rulesetId = QStringLiteral("own");
    ModeDefinition study{QStringLiteral("m1"), QStringLiteral("Study"), true, std::nullopt};
    document.modes.push_back(study);
    Rule inMode;
    inMode.id = QStringLiteral("r-mode");
    inMode.target = AppTarget{RulePlatform::windows, QStringLiteral("chrome.exe"), QStringLiteral("Chrome")};
    inMode.modeId = QStringLiteral("m1");
    Rule plain;
    plain.id = QStringLiteral("r-plain");
    plain.target = DomainTarget{QStringLiteral("*.example.com")};
    document.rules = {inMode, plain};
    Quota quota;
    quota.id = QStringLiteral("q1");
    quota.target = AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), QStringLiteral("Game")};
    document.quotas = {quota};
    return document;
}

TEST(HomeActivity, OnlyTodayNewestFiveKnownKinds) {
    // 20 hours before 15:00 is 19:00 on 3 March, so the second hit belongs to yesterday and must
    // be dropped.
    const std::vector<BlockHitEvent> hits = {hit(1, "a"), hit(20 * 60, "yesterday.example")};
    // Without other_kind and yesterday's hit, six entries qualify (1, 2, 3, 4, 6 and 7 minutes
    // ago). The cap of five then drops the oldest, at 7 minutes.
    const std::vector<GameEvent> events = {event(2, "quest_done", 5), event(3, "focus_done", 10),
                                           event(4, "folego_spend", -10), event(5, "other_kind", 1),
                                           event(6, "quest_done", 3), event(7, "quest_done", 3)};
    const auto entries = homeActivityEntries(std::nullopt, hits, events, kNow, kZone);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(homeEntryTime(entries[0]), hits[0].occurredAt);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_GE(homeEntryTime(entries[i - 1]), homeEntryTime(entries[i]));
        if (const auto* ledger = std::get_if<HomeLedgerEntry>(&entries[i])) {
            EXPECT_NE(ledger->event.kind, "other_kind");
        }
    }
}

TEST(HomeActivity, BlockedEntriesAndRows) {
    const RuleSetDocument document = documentWithModeAndQuota();
    const std::vector<BlockHitEvent> hits = {hit(1, "chrome.exe", QStringLiteral("r-mode")),
                                             hit(2, "game.exe", QStringLiteral("q1")),
                                             hit(3, "www.example.com", QStringLiteral("r-plain")),
                                             hit(4, "raw.exe")};
    const auto entries = homeActivityEntries(document, hits, {}, kNow, kZone);
    ASSERT_EQ(entries.size(), 4u);
    struct Row {
        QString title;
        QString subtitle;
    };
    const std::vector<Row> expected = {{"Chrome blocked", "Study mode"},
                                       {"Game blocked", "daily limit reached"},
                                       {"www.example.com blocked", ""},
                                       {"raw.exe blocked", ""}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HomeActivityRow row = homeActivityRow(kEn, entries[i], kZone);
        EXPECT_EQ(row.title, expected[i].title);
        EXPECT_EQ(row.subtitle, expected[i].subtitle);
        EXPECT_EQ(row.tone, "brand");
    }
    // One minute before 15:00, stored as UTC and shown again in kZone.
    EXPECT_EQ(homeActivityRow(kEn, entries[0], kZone).time, "14:59");
    // The mode name is the user's own text and stays Study; only the words around it are
    // translated.
    EXPECT_EQ(homeActivityRow(kPt, entries[0], kZone).subtitle, "modo Study");

    const auto spend = homeActivityRow(kEn, HomeLedgerEntry{event(1, "folego_spend", -10)}, kZone);
    EXPECT_EQ(spend.title, "Traded for a pause");
    // The sign is U+2212, the real minus, so an ASCII hyphen would fail here.
    EXPECT_EQ(spend.subtitle, QStringLiteral("\u221210 min"));
    const auto named =
        homeActivityRow(kEn, HomeLedgerEntry{event(1, "quest_done", 5, R"({"task_name":"Read"})")}, kZone);
    EXPECT_EQ(named.subtitle, "+5 Breath");
    EXPECT_EQ(homeActivityRow(kEn, HomeLedgerEntry{event(1, "focus_done", 25)}, kZone).title, "Focus session");
    EXPECT_EQ(kEn.text("homeCreditSubtitle"), "opened with Breath");
}

TEST(HomeActivity, ModePhrases) {
    // The second value of each pair passed below is the time the mode ends; nullopt means no end
    // is known and gives "on".
    const ModeDefinition study{QStringLiteral("m1"), QStringLiteral("Study"), true, std::nullopt};
    EXPECT_EQ(homeModePhrase(kEn, {study, std::nullopt}, kNow), "Study on");
    EXPECT_EQ(homeModePhrase(kEn, {study, kNow.addSecs(3 * 3600)}, kNow), "Study until 18:00");
    // Exactly 24 hours away already names the weekday.
    EXPECT_EQ(homeModePhrase(kEn, {study, kNow.addSecs(24 * 3600)}, kNow), "Study until Thu, 15:00");
    // Two days after Wednesday 4 March is Friday, named in Portuguese.
    EXPECT_EQ(homeModePhrase(kPt, {study, kNow.addDays(2)}, kNow), "Study até Sex, 15:00");
    EXPECT_EQ(homeModesLine(kEn, {{study, std::nullopt}, {study, kNow.addSecs(3600)}}, kNow),
              "Study on · Study until 16:00");
}

TEST(HomeActivity, TaskRowsPendingFirstAtMostThree) {
    auto task = [](QString id, bool due, bool done) {
        TaskDay day;
        day.task.id = std::move(id);
        day.due = due;
        day.done = done;
        return day;
    };
    auto ids = [](const std::vector<TaskDay>& rows) {
        QStringList out;
        for (const TaskDay& row : rows) out << row.task.id;
        return out;
    };
    // Four tasks are pending, so they fill all three places in the given order; p4 and both done
    // tasks fall out.
    EXPECT_EQ(ids(homeTaskRows({task("d1", true, true), task("p1", true, false), task("d2", true, true),
                                task("p2", true, false), task("p3", true, false), task("p4", true, false)})),
              (QStringList{"p1", "p2", "p3"}));
    // x is not due and is left out. The only pending task moves to the front, and the done ones
    // fill up behind it in their given order.
    EXPECT_EQ(ids(homeTaskRows({task("d1", true, true), task("x", false, false), task("d2", true, true),
                                task("p1", true, false)})),
              (QStringList{"p1", "d1", "d2"}));
}

}  // namespace
}  // namespace murvello::testing::home_activity_test
