#pragma once

// Local calendar days as YYYY-MM-DD keys, compared as text: the day arithmetic
// that kid progress needs (streaks, the week's summary), over the app's one
// local-day module.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace murvello::day_keys {

// The local calendar day of an instant.
QString localDayKey(const QDateTime& instant);
QString keyOf(const QDate& date);
// None unless the key is a valid date written YYYY-MM-DD.
std::optional<QDate> dateOf(const QString& key);
// n days after the key (n may be negative); month and year roll over. An
// unreadable key is returned as given.
QString addLocalDays(const QString& key, int n);
// The Monday of the key's week (weeks begin on Monday).
QString mondayOfWeek(const QString& key);

}  // namespace murvello::day_keys
