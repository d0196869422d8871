#pragma once

// Opening the database file: owner-only, and checked, so that a file whose
// pages are damaged is told apart from a folder that cannot be written.

#include <QDateTime>
#include <QString>

#include <SQLiteCpp/Database.h>

#include <memory>
#include <optional>

namespace murvello {

struct OpenedDatabaseFile {
    std::unique_ptr<SQLite::Database> database;
    // Where a damaged file was moved before a fresh one took its place.
    std::optional<QString> setAside;
};

// Opens (creating it when missing) the database at `filePath`, readable and
// writable by its owner only, side files included. A file that fails
// `PRAGMA quick_check`, or is no database at all, is renamed with the date
// and time (`now`, UTC) and a new empty file is opened in its place. Any other
// failure (a folder that cannot be written, a file that cannot be opened) is
// thrown, with nothing moved.
OpenedDatabaseFile openDatabaseFile(const QString& filePath, const QDateTime& now);

// The name a damaged file is moved to: "<file>.damaged-<yyyyMMdd-HHmmss>".
QString damagedFileName(const QString& filePath, const QDateTime& now);

}  // namespace murvello
