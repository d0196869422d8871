#pragma once

// The local calendar day of the credit economy as a YYYY-MM-DD text key
// (keys sort in date order as plain texts), and the watermark that notices a
// clock set back to an earlier day.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/store/database.h"

namespace murvello {

// The key of a calendar date: year, month and day zero-filled to 4, 2 and 2.
QString dayKeyOf(const QDate& date);
// None unless the key's three parts read as the numbers of a valid date.
std::optional<QDate> dateOfDayKey(const QString& key);
// The day key of the instant in `zone` (the device's own zone by default).
QString localDayKey(const QDateTime& instant, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The key `n` calendar days after `key` (n may be negative); month and year
// roll over. An unreadable key is returned as given.
QString addLocalDays(const QString& key, int n);
// 00:00 local time of the Monday of the week holding the date-time's date.
QDateTime mondayOfLocalWeek(const QDateTime& dateTime);
// The key of the Monday of the key's week; an unreadable key as given.
QString mondayOfWeek(const QString& key);

inline constexpr const char* kDayWatermarkKey = "gamification.day_watermark";

// Steps over a connection, for a caller's own transaction.
namespace local_day_watermark {

// The stored key, or none when absent or not exactly dddd-dd-dd.
std::optional<QString> read(Connection& connection);
// Raises the watermark to the instant's day; never lowers it.
void observe(Connection& connection, const QDateTime& instant,
             const QTimeZone& zone = QTimeZone::systemTimeZone());
bool isClockRolledBack(Connection& connection, const QDateTime& instant,
                       const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace local_day_watermark

class LocalDayWatermark {
public:
    explicit LocalDayWatermark(AppDatabase& database) : database_(&database) {}

    QCoro::Task<std::optional<QString>> read();
    QCoro::Task<> observe(QDateTime instant);
    QCoro::Task<bool> isClockRolledBack(QDateTime instant);

private:
    AppDatabase* database_;
};

}  // namespace murvello
