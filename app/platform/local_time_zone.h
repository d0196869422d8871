#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace murvello::platform {

// The zones tried first, in this order, before the whole database.
const QList<QByteArray>& preferredZoneCandidates();

// What the resolution reads of the computer and of the zone database; the
// defaults read the system's clock settings and the installed database.
struct LocalZoneSources {
    // The system's offset from UTC, in seconds, at a local date-time.
    std::function<int(const QDateTime& local)> systemOffset;
    // The current local year.
    std::function<int()> currentYear;
    // Every zone of the database, in the database's order.
    std::function<QList<QByteArray>()> allZones;
};
LocalZoneSources systemLocalZoneSources();

// The IANA name of the local zone, found by the system's offsets at noon on
// 15 January and 15 July of the current year: the first candidate with both
// offsets, else the first zone of the database with both, else "UTC". The
// system's own zone name is not used.
QString resolveLocalZoneName(const LocalZoneSources& sources = systemLocalZoneSources());

// Resolves the local zone once at start; a name the database does not know
// gives "UTC".
QString initializeTimeZonesAndResolveLocal(const LocalZoneSources& sources = systemLocalZoneSources());

}  // namespace murvello::platform
