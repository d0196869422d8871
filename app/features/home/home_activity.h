#pragma once

// What the personal home derives from the applied rule set, the block hits,
// the credit ledger and today's tasks: the entries of today's activity, the
// phrases of the modes in force and the order of today's task rows.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <variant>
#include <vector>

#include "core/contracts/block_hit_repository.h"
#include "core/gamification/gamification_rows.h"
#include "core/gamification/task_models.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/rule_set/rule_set_document.h"
#include "l10n/catalogue.h"

namespace murvello {

struct HomeLedgerEntry {
    GameEvent event;
};

struct HomeBlockedEntry {
    BlockHitEvent hit;
    QString label;
    std::optional<QString> modeName;
    bool byQuota = false;
};

using HomeActivityEntry = std::variant<HomeLedgerEntry, HomeBlockedEntry>;

QDateTime homeEntryTime(const HomeActivityEntry& entry);

// Today's block hits and ledger events (quest_done, focus_done, folego_spend)
// newest first, at most 5; `zone` is the local zone the day is read in.
std::vector<HomeActivityEntry> homeActivityEntries(const std::optional<RuleSetDocument>& document,
                                                   const std::vector<BlockHitEvent>& hits,
                                                   const std::vector<GameEvent>& events, const QDateTime& now,
                                                   const QTimeZone& zone = QTimeZone::systemTimeZone());

// One line of the activity list.
struct HomeActivityRow {
    QString time;  // HH:mm, local
    QString title;
    QString subtitle;
    QString tone;  // "brand", "positive" or "muted"
};
HomeActivityRow homeActivityRow(const l10n::AppLocalizations& l10n, const HomeActivityEntry& entry,
                                const QTimeZone& zone = QTimeZone::systemTimeZone());

// "{name} on", "{name} until {time}" within 24 h of now, else with the weekday.
QString homeModePhrase(const l10n::AppLocalizations& l10n, const ActiveMode& mode, const QDateTime& now);
QString homeModesLine(const l10n::AppLocalizations& l10n, const std::vector<ActiveMode>& modes, const QDateTime& now);

// Today's due tasks, pending ones first then done ones, each in list order; at most 3.
std::vector<TaskDay> homeTaskRows(const std::vector<TaskDay>& tasks);

}  // namespace murvello
