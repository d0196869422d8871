/*
 * Builds the home's lists and phrases from plain values and keeps no state between calls. Block
 * hits and ledger events become one variant list, filtered to today, sorted and cut by
 * homeActivityEntries; homeActivityRow then turns a single entry into text. The two need the same
 * zone, or a row may show the clock time of another day.
 */
#include "features/home/home_activity.h"

#include <algorithm>

#include "core/gamification/gamification_models.h"
#include "core/gamification/local_day.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// The hit's ruleId is tried as a rule first and as a quota only if no rule has it, so byQuota and
// modeName are never both set. Without a document or a match, the label stays the target stored in
// the hit.
HomeBlockedEntry blockedEntry(const BlockHitEvent& hit, const std::optional<RuleSetDocument>& document) {
    std::optional<Rule> rule;
    std::optional<Quota> quota;
    if (hit.ruleId && document) {
        rule = document->ruleById(*hit.ruleId);
        if (!rule) {
            for (const Quota& candidate : document->quotas) {
                if (candidate.id == *hit.ruleId) {
                    quota = candidate;
                    break;
                }
            }
        }
    }
    std::optional<RuleTarget> target = rule ? std::optional<RuleTarget>(rule->target)
                                            : quota ? std::optional<RuleTarget>(quota->target) : std::nullopt;
    HomeBlockedEntry entry{hit, hit.target, std::nullopt, quota.has_value()};
    if (target) {
        if (const auto* app = std::get_if<AppTarget>(&*target); app && app->label) entry.label = *app->label;
    }
    if (document && rule && rule->modeId) {
        if (const auto mode = document->modeById(rule->modeId)) entry.modeName = mode->name;
    }
    return entry;
}

}  // namespace

QDateTime homeEntryTime(const HomeActivityEntry& entry) {
    if (const auto* ledger = std::get_if<HomeLedgerEntry>(&entry)) return ledger->event.occurredAt;
    return std::get<HomeBlockedEntry>(entry).hit.occurredAt;
}

std::vector<HomeActivityEntry> homeActivityEntries(const std::optional<RuleSetDocument>& document,
                                                   const std::vector<BlockHitEvent>& hits,
                                                   const std::vector<GameEvent>& events, const QDateTime& now,
                                                   const QTimeZone& zone) {
    const QString today = localDayKey(now, zone);
    std::vector<HomeActivityEntry> entries;
    for (const BlockHitEvent& hit : hits) {
        // Hits carry an instant, so their day is worked out in zone: three hours behind UTC, 01:30
        // UTC is 22:30 of the day before. Ledger events bring their own day key, compared as it
        // stands.
        if (localDayKey(hit.occurredAt, zone) == today) entries.emplace_back(blockedEntry(hit, document));
    }
    for (const GameEvent& event : events) {
        if (event.day != today) continue;
        // A kind let through here needs its own branch in homeActivityRow, whose last else words
        // whatever is left as a spend.
        if (event.kind != QLatin1String("quest_done") && event.kind != QLatin1String("focus_done") &&
            event.kind != QLatin1String("folego_spend")) {
            continue;
        }
        entries.emplace_back(HomeLedgerEntry{event});
    }
    // Equal times keep the order of insertion, block hits before ledger events. The cut to five
    // must follow the sort: of seven entries the two oldest go.
    std::stable_sort(entries.begin(), entries.end(), [](const HomeActivityEntry& a, const HomeActivityEntry& b) {
        return homeEntryTime(a) > homeEntryTime(b);
    });
    if (entries.size() > 5) entries.resize(5);
    return entries;
}

HomeActivityRow homeActivityRow(const l10n::AppLocalizations& l10n, const HomeActivityEntry& entry,
                                const QTimeZone& zone) {
    HomeActivityRow row;
    const QDateTime local = homeEntryTime(entry).toTimeZone(zone);
    row.time = ui::formatClock(l10n, local.time().hour() * 60 + local.time().minute());
    if (const auto* blocked = std::get_if<HomeBlockedEntry>(&entry)) {
        row.title = l10n.format("homeBlocked", {blocked->label});
        // With neither a quota nor a known mode the subtitle stays empty.
        if (blocked->byQuota) {
            row.subtitle = l10n.text("homeBlockedQuota");
        } else if (blocked->modeName) {
            row.subtitle = l10n.format("homeBlockedMode", {*blocked->modeName});
        }
        row.tone = QStringLiteral("brand");
        return row;
    }
    const GameEvent& event = std::get<HomeLedgerEntry>(entry).event;
    const QString minutes = QString::number(event.folegoMinutes);
    if (event.kind == QLatin1String("quest_done")) {
        const auto name = taskNameFromDetail(event.detailJson);
        row.title = name ? l10n.format("homeTaskNamed", {*name}) : l10n.text("homeTaskDone");
        row.subtitle = l10n.format("homeReward", {minutes});
        row.tone = QStringLiteral("positive");
    } else if (event.kind == QLatin1String("focus_done")) {
        row.title = l10n.text("homeFocus");
        row.subtitle = l10n.format("homeReward", {minutes});
        row.tone = QStringLiteral("positive");
    } else {
        // A spend is stored as a negative number of minutes.
        row.title = l10n.text("homeSpend");
        row.subtitle = l10n.format("homeSpendAmount", {QString::number(-event.folegoMinutes)});
        row.tone = QStringLiteral("muted");
    }
    return row;
}

QString homeModePhrase(const l10n::AppLocalizations& l10n, const ActiveMode& mode, const QDateTime& now) {
    if (!mode.endsAt) return l10n.format("homeModeOn", {mode.mode.name});
    const QDateTime& end = *mode.endsAt;
    const QString time = ui::formatClock(l10n, end.time().hour() * 60 + end.time().minute());
    // An end exactly 24 hours ahead already names the weekday, as its clock time alone would be
    // the same as now. On Monday at 10:00, an end on Tuesday at 09:59 gives the time only, one at
    // 10:00 adds the day.
    if (now.secsTo(end) < 24 * 3600) return l10n.format("homeModeUntil", {mode.mode.name, time});
    // Qt counts Monday as 1 to Sunday as 7; the cast needs Weekday to run from Monday as 0 to
    // Sunday as 6.
    const auto weekday = static_cast<Weekday>(end.date().dayOfWeek() - 1);
    return l10n.format("homeModeUntilDay", {mode.mode.name, presentation::weekdayShort(l10n, weekday), time});
}

QString homeModesLine(const l10n::AppLocalizations& l10n, const std::vector<ActiveMode>& modes, const QDateTime& now) {
    QStringList phrases;
    for (const ActiveMode& mode : modes) phrases << homeModePhrase(l10n, mode, now);
    return phrases.join(l10n.text("homeModesSeparator"));
}

// Two passes keep the list order inside each group. With A done and B, C and D pending, all due,
// the rows are B, C, D and A is cut.
std::vector<TaskDay> homeTaskRows(const std::vector<TaskDay>& tasks) {
    std::vector<TaskDay> rows;
    for (const TaskDay& task : tasks) {
        if (task.due && !task.done) rows.push_back(task);
    }
    for (const TaskDay& task : tasks) {
        if (task.due && task.done) rows.push_back(task);
    }
    if (rows.size() > 3) rows.resize(3);
    return rows;
}

}  // namespace murvello
