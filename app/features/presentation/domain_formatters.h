/*
 * Declares the functions that turn domain values and keys into display texts, with the catalogue
 * passed in by the caller, and into icon glyphs. An optional result is empty where there is no
 * text to give, so the caller decides what to show instead. Category keys and tamper kinds are
 * plain strings, and unlisted ones get a fallback or an empty result, not an error.
 */
#pragma once

// The single source of the texts of schedules, categories, platforms, roles,
// protection states, permissions and tamper events, in the catalogue's
// language; durations, clock times and dates are the kit's (ui/formatters.h).
// Pure functions.

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <set>

#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_document.h"
#include "core/contracts/enforcement_models.h"
#include "l10n/catalogue.h"
#include "ui/formatters.h"

namespace murvello::presentation {

using TamperDetail = QMap<QString, QString>;

QString weekdayShort(const l10n::AppLocalizations& l10n, Weekday day);
QString weekdayLong(const l10n::AppLocalizations& l10n, Weekday day);
// An empty set gives an empty text.
QString weekdaysSummary(const l10n::AppLocalizations& l10n, const std::set<Weekday>& days);
QString scheduleSummary(const l10n::AppLocalizations& l10n, const std::optional<Schedule>& schedule);
QString modeSummary(const l10n::AppLocalizations& l10n, const ModeDefinition& mode, long long appCount);

// Has a value for app, domain and category targets.
std::optional<QString> targetLabel(const l10n::AppLocalizations& l10n, const RuleTarget& target);
QString domainPatternHost(const QString& pattern);

QString categoryName(const l10n::AppLocalizations& l10n, const QString& key);
// Empty for an unknown key, where categoryName returns the key itself.
QString categoryDescription(const l10n::AppLocalizations& l10n, const QString& key);
QString guardianCategoryName(const l10n::AppLocalizations& l10n, const QString& key);
QString guardianCategoryBody(const l10n::AppLocalizations& l10n, const QString& key);
char16_t categoryIcon(const QString& key);
std::optional<QString> appCategoryLabel(const l10n::AppLocalizations& l10n, const QString& key);

QString platformLabel(const l10n::AppLocalizations& l10n, RulePlatform platform);
QString roleName(const l10n::AppLocalizations& l10n, DeviceRole role);
QString protectionTitle(const l10n::AppLocalizations& l10n, EnforcementStatus status);
QString protectionBody(const l10n::AppLocalizations& l10n, EnforcementStatus status);

// Title and body follow the tier's name, while tone and glyph are picked together in one switch,
// so a new tier needs both.
struct TierPresentation {
    QString title;
    QString body;
    ui::StatusTone tone;
    char16_t glyph;
};
TierPresentation tierPresentation(const l10n::AppLocalizations& l10n, EnforcementTier tier);

QString permissionName(const l10n::AppLocalizations& l10n, EnforcementPermission permission);
QString permissionShort(const l10n::AppLocalizations& l10n, EnforcementPermission permission);
QString permissionPurpose(const l10n::AppLocalizations& l10n, EnforcementPermission permission);
QString permissionStateLabel(const l10n::AppLocalizations& l10n, PermissionState state);

// detail and platform matter just for "service_stopped"; with both left at their defaults that
// kind gets its general text.
QString tamperKindLabel(const l10n::AppLocalizations& l10n, const QString& kind,
                        const TamperDetail& detail = {},
                        std::optional<RulePlatform> platform = std::nullopt);
char16_t tamperKindIcon(const QString& kind);
// Has a value just for "uninstall_attempt" with one of four known outcomes.
std::optional<QString> tamperDetailLabel(const l10n::AppLocalizations& l10n, const QString& kind,
                                         const TamperDetail& detail);

}  // namespace murvello::presentation
