#pragma once

// Opening the database file: owner-only, and checked, so that a file whose
// pages are damaged is told apart from a folder that cannot be written.

#include <QDateTime>
#include <QString>

#include <SQLiteCpp/Database.h>

#include <functional>
#include <memory>
#include <optional>

namespace murvello {

struct OpenedDatabaseFile {
    std::unique_ptr<SQLite::Database> database;
    // Where a damaged file was moved before a fresh one took its place.
    std::optional<QString> setAside;
    // The file or its folder could not be written: `database` is a copy of
    // the file in memory, so its data shows and changes are not kept.
    bool readOnlyCopy = false;
};

// Opens (creating it when missing) the database at `filePath`, readable and
// writable by its owner only, side files included. A file that fails
// `PRAGMA quick_check`, or is no database at all, is renamed with the date
// and time (`now`, UTC) and a new empty file is opened in its place. Any other
// failure is thrown, with nothing moved, except that an existing file which
// cannot be written (`writable`, none asking the system, says no for it or its
// folder, or opening it for writing fails) but can be read is copied into
// memory whole.
OpenedDatabaseFile openDatabaseFile(const QString& filePath, const QDateTime& now,
                                    const std::function<bool(const QString&)>& writable = {});

// The name a damaged file is moved to: "<file>.damaged-<yyyyMMdd-HHmmss>".
QString damagedFileName(const QString& filePath, const QDateTime& now);

}  // namespace murvello
