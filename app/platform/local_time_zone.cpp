#include "platform/local_time_zone.h"

#include <QTimeZone>

namespace murvello::platform {

namespace {

bool zoneMatches(const QByteArray& name, const QDateTime& january, int januaryOffset, const QDateTime& july,
                 int julyOffset) {
    if (!QTimeZone::isTimeZoneIdAvailable(name)) return false;
    const QTimeZone zone(name);
    if (!zone.isValid()) return false;
    // The reference instants are the system's local noons; the zone is judged
    // at the same instants.
    return zone.offsetFromUtc(january) == januaryOffset && zone.offsetFromUtc(july) == julyOffset;
}

}  // namespace

const QList<QByteArray>& preferredZoneCandidates() {
    static const QList<QByteArray> candidates{
        "America/Sao_Paulo", "America/Bahia",      "America/Fortaleza", "America/Recife",   "America/Belem",
        "America/Manaus",    "America/Cuiaba",     "America/Boa_Vista", "America/Porto_Velho",
        "America/Rio_Branco", "America/Noronha",   "UTC",               "Europe/Lisbon",    "Europe/London",
        "America/New_York",  "America/Chicago",    "America/Denver",    "America/Los_Angeles"};
    return candidates;
}

LocalZoneSources systemLocalZoneSources() {
    return LocalZoneSources{
        [](const QDateTime& local) { return local.offsetFromUtc(); },
        [] { return QDate::currentDate().year(); },
        [] { return QTimeZone::availableTimeZoneIds(); },
    };
}

QString resolveLocalZoneName(const LocalZoneSources& sources) {
    const int year = sources.currentYear();
    const QDateTime januaryLocal(QDate(year, 1, 15), QTime(12, 0), Qt::LocalTime);
    const QDateTime julyLocal(QDate(year, 7, 15), QTime(12, 0), Qt::LocalTime);
    const int januaryOffset = sources.systemOffset(januaryLocal);
    const int julyOffset = sources.systemOffset(julyLocal);
    // The same wall times as instants, whatever zone this process runs in.
    const QDateTime january(QDate(year, 1, 15), QTime(12, 0), Qt::OffsetFromUTC, januaryOffset);
    const QDateTime july(QDate(year, 7, 15), QTime(12, 0), Qt::OffsetFromUTC, julyOffset);
    for (const QByteArray& name : preferredZoneCandidates()) {
        if (zoneMatches(name, january, januaryOffset, july, julyOffset)) return QString::fromLatin1(name);
    }
    for (const QByteArray& name : sources.allZones()) {
        if (zoneMatches(name, january, januaryOffset, july, julyOffset)) return QString::fromLatin1(name);
    }
    return QStringLiteral("UTC");
}

QString initializeTimeZonesAndResolveLocal(const LocalZoneSources& sources) {
    const QString name = resolveLocalZoneName(sources);
    // Schedules are evaluated in their own zones through QTimeZone, which reads
    // the system's database; the local zone of the process is left as it is.
    if (!QTimeZone::isTimeZoneIdAvailable(name.toLatin1())) return QStringLiteral("UTC");
    return name;
}

}  // namespace murvello::platform
