/*
 * Turns instants into day keys, does calendar arithmetic on those keys, and keeps the latest day
 * seen as a watermark in the settings table. The free functions work on a caller's connection, and
 * the LocalDayWatermark methods wrap them in their own database call. Keys are compared as plain
 * text, which is valid only while they keep their fixed width.
 */
#include "core/gamification/local_day.h"

#include <QDate>
#include <QStringList>

#include "core/store/settings_table.h"

namespace murvello {

namespace {

// Insists on zero-filled parts because "2024-5-9" would sort after "2024-10-01" as text.
bool isWellFormedKey(const QString& text) {
    if (text.size() != 10) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 4 || i == 7) {
            if (c != QLatin1Char('-')) return false;
        } else if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString dayKeyOf(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// More lenient than isWellFormedKey about width: "2024-5-9" is read as a date, while "2024-02-30"
// gives none because no such day exists.
std::optional<QDate> dateOfDayKey(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('-'));
    if (parts.size() != 3) return std::nullopt;
    bool okY = false, okM = false, okD = false;
    const QDate date(parts[0].toInt(&okY), parts[1].toInt(&okM), parts[2].toInt(&okD));
    if (!okY || !okM || !okD || !date.isValid()) return std::nullopt;
    return date;
}

QString localDayKey(const QDateTime& instant, const QTimeZone& zone) {
    return dayKeyOf(instant.toTimeZone(zone).date());
}

// Goes through QDate, so "2024-02-28" plus 2 gives "2024-03-01" in that leap year.
QString addLocalDays(const QString& key, int n) {
    const auto date = dateOfDayKey(key);
    return date ? dayKeyOf(date->addDays(n)) : key;
}

QDateTime mondayOfLocalWeek(const QDateTime& dateTime) {
    const QDate date = dateTime.date();
    return QDateTime(date.addDays(-(date.dayOfWeek() - 1)), QTime(0, 0), Qt::LocalTime);
}

// Qt numbers Monday 1 to Sunday 7. Thursday 2024-05-09 is 4, so 3 days are taken off, giving
// "2024-05-06"; a Monday stays as it is.
QString mondayOfWeek(const QString& key) {
    const auto date = dateOfDayKey(key);
    return date ? dayKeyOf(date->addDays(-(date->dayOfWeek() - 1))) : key;
}

namespace local_day_watermark {

std::optional<QString> read(Connection& connection) {
    auto stored = settings_table::get(connection, QString::fromLatin1(kDayWatermarkKey));
    // A malformed value counts as absent, so the next observe replaces it and no rollback is
    // reported meanwhile.
    if (!stored || !isWellFormedKey(*stored)) return std::nullopt;
    return stored;
}

void observe(Connection& connection, const QDateTime& instant, const QTimeZone& zone) {
    const QString day = localDayKey(instant, zone);
    const auto stored = read(connection);
    // An equal or later stored day ends here, which also spares a write for repeated calls on one
    // day.
    if (stored && *stored >= day) return;
    settings_table::put(connection, QString::fromLatin1(kDayWatermarkKey), day);
}

bool isClockRolledBack(Connection& connection, const QDateTime& instant, const QTimeZone& zone) {
    const auto stored = read(connection);
    // Compares whole days, so a clock set back within the watermark's own day is not noticed.
    return stored && localDayKey(instant, zone) < *stored;
}

}  // namespace local_day_watermark

// Tasks are named before awaiting: awaiting a call with a temporary argument
// corrupts the coroutine frame on this compiler.
QCoro::Task<std::optional<QString>> LocalDayWatermark::read() {
    auto task = database_->run([](Connection& c) { return local_day_watermark::read(c); });
    std::optional<QString> result = co_await std::move(task);
    co_return result;
}

QCoro::Task<> LocalDayWatermark::observe(QDateTime instant) {
    // Read and write in one transaction so a concurrent observe cannot lower it.
    auto task = database_->transaction([instant](Connection& c) { local_day_watermark::observe(c, instant); });
    co_await std::move(task);
}

// Passes no zone, so the day is that of the device's system zone.
QCoro::Task<bool> LocalDayWatermark::isClockRolledBack(QDateTime instant) {
    auto task = database_->run([instant](Connection& c) { return local_day_watermark::isClockRolledBack(c, instant); });
    const bool result = co_await std::move(task);
    co_return result;
}

}  // namespace murvello
