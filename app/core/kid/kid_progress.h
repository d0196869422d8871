#pragma once

// What the kid screens show of the child's progress, computed on demand from
// the coin ledger and the learning content; nothing is stored. The coin
// economy uses the same functions to decide payments and cooldowns.
//
// Rows are given in ledger order (occurred_at, then id). A row counts only
// while the backend has not refused it.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

#include "core/content/content_model.h"
#include "core/kid/kid_coin_events.h"
#include "core/contracts/enforcement_models.h"

namespace murvello {

struct KidCompletion {
    QString sourceId;
    QString day;
    int correct = 0;
    int total = 0;
    bool operator==(const KidCompletion&) const = default;
};

struct SubjectProgress {
    Subject subject;
    int completed = 0;
    int total = 0;
};

struct BadgeProgress {
    Badge badge;
    int progress = 0;
    bool unavailable = false;
};

struct KidWeekSummary {
    int questionsAnswered = 0;
    int questionsRight = 0;
    int gamesPlayed = 0;
    int bestStreak = 0;
    bool operator==(const KidWeekSummary&) const = default;
};

struct LessonAvailable {
    bool operator==(const LessonAvailable&) const = default;
};
// The lesson pays again from `until` on.
struct LessonCoolingDown {
    QDateTime until;
    bool operator==(const LessonCoolingDown&) const = default;
};
struct LessonLockedByOrder {
    bool operator==(const LessonLockedByOrder&) const = default;
};
// Already paid: it can be played again, without pay.
struct LessonRedo {
    bool operator==(const LessonRedo&) const = default;
};
using LessonAvailability = std::variant<LessonAvailable, LessonCoolingDown, LessonLockedByOrder, LessonRedo>;

enum class MissionUnavailableReason { platform, usageUnsupported, usagePermissionMissing, usageFailed };

struct MissionProgress {
    Mission mission;
    bool earnedToday = false;
    int progress = 0;
    int target = 0;
    std::optional<MissionUnavailableReason> unavailableReason;
};

// The time after a paid lesson before the next lesson pays.
constexpr qint64 kLessonCooldownSeconds = 3600;

QList<KidCompletion> lessonCompletions(const QList<KidCoinEvent>& rows);
QList<KidCompletion> gamePlays(const QList<KidCoinEvent>& rows);

bool lessonEarned(const QString& lessonId, const QList<KidCoinEvent>& rows);
std::optional<QDateTime> lastEarnedLessonAt(const QList<KidCoinEvent>& rows);

int currentStreak(const QList<KidCoinEvent>& rows, const QString& todayKey);
int bestStreak(const QList<KidCoinEvent>& rows);

KidWeekSummary weekSummaryOf(const QList<KidCoinEvent>& rows, const QString& todayKey);

QList<SubjectProgress> subjectsProgressOf(const ContentBundle& bundle, const QList<KidCoinEvent>& rows, int grade);

QList<BadgeProgress> badgesProgressOf(const QList<Badge>& badges, const QList<KidCoinEvent>& rows,
                                      ContentPlatform platform, const std::optional<UsageHistoryResult>& usage);

LessonAvailability lessonAvailabilityOf(const Lesson& lesson, const QList<Lesson>& siblings,
                                        const QList<KidCoinEvent>& rows, const QDateTime& now);

MissionProgress missionProgressOf(const Mission& mission, const QString& dayKey, const QList<KidCoinEvent>& rows,
                                  ContentPlatform platform, const std::optional<UsageHistoryResult>& usage);

}  // namespace murvello
