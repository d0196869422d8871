/*
 * Converts between calendar dates and text keys, and finds the Monday of a key's week by parsing,
 * shifting and formatting again. Two functions only forward to the app's local-day module.
 */
#include "core/content/day_keys.h"

#include <QStringList>

#include "core/gamification/local_day.h"

namespace murvello::day_keys {

// Zero padding makes text order match date order: without it "2024-10-01" would sort before
// "2024-9-01".
QString keyOf(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString localDayKey(const QDateTime& instant) { return murvello::localDayKey(instant); }

std::optional<QDate> dateOf(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('-'));
    if (parts.size() != 3) return std::nullopt;
    bool okY = false, okM = false, okD = false;
    const QDate date(parts[0].toInt(&okY), parts[1].toInt(&okM), parts[2].toInt(&okD));
    if (!okY || !okM || !okD || !date.isValid()) return std::nullopt;
    return date;
}

QString addLocalDays(const QString& key, int n) { return murvello::addLocalDays(key, n); }

QString mondayOfWeek(const QString& key) {
    // Qt numbers Monday 1 to Sunday 7, so Wednesday 2024-05-01 goes back 3 - 1 = 2 days to
    // 2024-04-29.
    const auto date = dateOf(key);
    return date ? keyOf(date->addDays(-(date->dayOfWeek() - 1))) : key;
}

}  // namespace murvello::day_keys
