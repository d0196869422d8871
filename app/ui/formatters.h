#pragma once

// The texts of durations, clock times, dates and relative times in the
// catalogue's language, and the tones of status rows and cards. Pure functions.

#include <QDateTime>
#include <QString>

#include <chrono>

#include "l10n/catalogue.h"

namespace murvello::ui {

using l10n::AppLocalizations;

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

// Tones of status rows and cards.
enum class StatusTone { neutral, positive, caution, critical, brand };

}  // namespace murvello::ui
