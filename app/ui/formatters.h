#pragma once

// The single source of the texts of durations, clock times, dates, relative
// times, schedules, categories, platforms, roles, protection states, permissions
// and tamper events, in the catalogue's language. Pure functions.

#include <QDateTime>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>
#include <set>

#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_document.h"
#include "core/contracts/enforcement_models.h"
#include "l10n/catalogue.h"

namespace murvello::ui {

using l10n::AppLocalizations;
using TamperDetail = QMap<QString, QString>;

// H:MM:SS from one hour on, else MM:SS; a negative duration counts as zero.
QString formatCountdown(std::chrono::microseconds duration);
// 24-hour HH:mm of a minute of the day (taken modulo the day).
QString formatClock(const AppLocalizations& l10n, long long minuteOfDay);
// The locale's short date, then the 24-hour time, in the local zone.
QString formatDateTime(const AppLocalizations& l10n, const QDateTime& dateTime);
// "just now", minutes, hours or days ago, else formatDateTime.
QString formatRelative(const AppLocalizations& l10n, const QDateTime& dateTime,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());
QString formatScreenTime(const AppLocalizations& l10n, long long seconds);
QString formatFrictionDuration(const AppLocalizations& l10n, long long seconds);
QString formatDownloadSize(const AppLocalizations& l10n, long long bytes);

QString weekdayShort(const AppLocalizations& l10n, Weekday day);
QString weekdayLong(const AppLocalizations& l10n, Weekday day);
QString weekdaysSummary(const AppLocalizations& l10n, const std::set<Weekday>& days);
QString scheduleSummary(const AppLocalizations& l10n, const std::optional<Schedule>& schedule);
QString modeSummary(const AppLocalizations& l10n, const ModeDefinition& mode, long long appCount);

std::optional<QString> targetLabel(const AppLocalizations& l10n, const RuleTarget& target);
QString domainPatternHost(const QString& pattern);

QString categoryName(const AppLocalizations& l10n, const QString& key);
QString categoryDescription(const AppLocalizations& l10n, const QString& key);
QString guardianCategoryName(const AppLocalizations& l10n, const QString& key);
QString guardianCategoryBody(const AppLocalizations& l10n, const QString& key);
char16_t categoryIcon(const QString& key);
std::optional<QString> appCategoryLabel(const AppLocalizations& l10n, const QString& key);

QString platformLabel(const AppLocalizations& l10n, RulePlatform platform);
QString roleName(const AppLocalizations& l10n, DeviceRole role);
QString protectionTitle(const AppLocalizations& l10n, EnforcementStatus status);
QString protectionBody(const AppLocalizations& l10n, EnforcementStatus status);

// Tones of status rows and cards.
enum class StatusTone { neutral, positive, caution, critical, brand };

struct TierPresentation {
    QString title;
    QString body;
    StatusTone tone;
    char16_t glyph;
};
TierPresentation tierPresentation(const AppLocalizations& l10n, EnforcementTier tier);

QString permissionName(const AppLocalizations& l10n, EnforcementPermission permission);
QString permissionShort(const AppLocalizations& l10n, EnforcementPermission permission);
QString permissionPurpose(const AppLocalizations& l10n, EnforcementPermission permission);
QString permissionStateLabel(const AppLocalizations& l10n, PermissionState state);

QString tamperKindLabel(const AppLocalizations& l10n, const QString& kind,
                        const TamperDetail& detail = {},
                        std::optional<RulePlatform> platform = std::nullopt);
char16_t tamperKindIcon(const QString& kind);
std::optional<QString> tamperDetailLabel(const AppLocalizations& l10n, const QString& kind,
                                         const TamperDetail& detail);

}  // namespace murvello::ui
