/*
 * Turns durations, times and sizes into display text. Values are reduced with integer arithmetic,
 * and the wording comes from the catalogue, except in formatCountdown and formatClock, which build
 * digits alone. formatRelative falls back to formatDateTime, which takes its time part from
 * formatClock. Rounding differs by purpose: down for countdowns and ages, to the nearest minute
 * for screen time, up for downloads.
 */
#include "ui/formatters.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace murvello::ui {

namespace {

using l10n::Language;

QString twoDigits(long long value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Unlike %, the result is not negative for a positive divisor: -1 by 60 gives 59.
long long floorMod(long long value, long long divisor) {
    const long long r = value % divisor;
    return r < 0 ? r + divisor : r;
}

long long floorDiv(long long value, long long divisor) {
    return (value - floorMod(value, divisor)) / divisor;
}

}  // namespace

QString formatCountdown(std::chrono::microseconds duration) {
    // Part seconds are dropped, so 59.9 s reads "00:59".
    const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const long long hours = total / 3600;
    const long long minutes = (total / 60) % 60;
    const long long seconds = total % 60;
    if (hours >= 1) return QStringLiteral("%1:%2:%3").arg(hours).arg(twoDigits(minutes), twoDigits(seconds));
    return QStringLiteral("%1:%2").arg(twoDigits(minutes), twoDigits(seconds));
}

QString formatClock(const AppLocalizations&, long long minuteOfDay) {
    // Minute -1 gives hour -1, which wraps to 23, and minute 59, so it reads "23:59"; minute 1500
    // reads "01:00".
    const long long hour = floorMod(floorDiv(minuteOfDay, 60), 24);
    const long long minute = floorMod(minuteOfDay, 60);
    return twoDigits(hour) + QLatin1Char(':') + twoDigits(minute);
}

QString formatDateTime(const AppLocalizations& l10n, const QDateTime& dateTime) {
    const QDateTime local = dateTime.toLocalTime();
    const bool pt = l10n.language() == Language::pt;
    const QLocale locale = pt ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                              : QLocale(QLocale::English, QLocale::UnitedStates);
    // The quoted 'de' is literal text; without the quotes its d would be read as the day.
    const QString date = locale.toString(local.date(), pt ? QStringLiteral("d 'de' MMM 'de' yyyy")
                                                          : QStringLiteral("MMM d, yyyy"));
    const long long minute = local.time().hour() * 60 + local.time().minute();
    return l10n.format("fmtDateTimeJoin", {date, formatClock(l10n, minute)});
}

QString formatRelative(const AppLocalizations& l10n, const QDateTime& dateTime, const QDateTime& now) {
    const long long elapsedSeconds = dateTime.secsTo(now);
    const long long minutes = elapsedSeconds / 60;
    // A time later than now gives a negative span and also ends here.
    if (elapsedSeconds < 60) return l10n.text("fmtJustNow");
    if (minutes < 60) return l10n.plural("fmtMinutesAgo", minutes);
    const long long hours = minutes / 60;
    if (hours < 24) return l10n.plural("fmtHoursAgo", hours);
    const long long days = hours / 24;
    if (days < 7) return l10n.plural("fmtDaysAgo", days);
    return formatDateTime(l10n, dateTime);
}

QString formatScreenTime(const AppLocalizations& l10n, long long seconds) {
    // Halves round away from zero, the sign is dropped.
    const long long m = (std::llabs(seconds) + 30) / 60;
    // Rounding comes before the split into hours, so 3570 s becomes 60 minutes and reads as one
    // hour.
    if (m < 60) return l10n.format("fmtScreenMinutes", {QString::number(m)});
    const long long h = m / 60;
    const long long r = m % 60;
    if (r != 0) return l10n.format("fmtScreenHoursMinutes", {QString::number(h), twoDigits(r)});
    return l10n.format("fmtScreenHours", {QString::number(h)});
}

// Takes the largest unit that divides evenly, so no remainder is lost: 5400 s reads as 90 minutes,
// and 90 s as 90 seconds.
QString formatFrictionDuration(const AppLocalizations& l10n, long long seconds) {
    if (seconds >= 3600 && seconds % 3600 == 0) return l10n.plural("fmtHours", seconds / 3600);
    if (seconds >= 60 && seconds % 60 == 0) return l10n.plural("fmtMinutes", seconds / 60);
    return l10n.plural("fmtSeconds", seconds);
}

QString formatDownloadSize(const AppLocalizations& l10n, long long bytes) {
    constexpr long long kMiB = 1048576;
    // Rounds up to whole MiB, with 1 as the least: 1048577 bytes give 2, and zero or a negative
    // size gives 1.
    const long long megabytes = std::max<long long>(1, bytes <= 0 ? 0 : (bytes + kMiB - 1) / kMiB);
    return l10n.format("fmtDownloadSize", {QString::number(megabytes)});
}

}  // namespace murvello::ui
