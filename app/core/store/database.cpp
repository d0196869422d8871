/*
 * Builds the database object over a file path or, with none given, over memory, and passes
 * statement work to a shared DatabaseCore.
 */
#include "core/store/database.h"

#include <QDir>
#include <QStandardPaths>

namespace murvello {

AppDatabase::AppDatabase(DatabaseLocation location)
    : core_(std::make_shared<DatabaseCore>(std::move(location))) {}

// Stops the worker here explicitly, because awaiting callers may still share the core and keep its
// own destructor from running.
AppDatabase::~AppDatabase() { core_->shutdown(); }

QString AppDatabase::defaultFilePath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(QString::fromLatin1(fileName));
}

std::unique_ptr<AppDatabase> AppDatabase::open() { return openFile(defaultFilePath()); }

std::unique_ptr<AppDatabase> AppDatabase::openFile(const QString& filePath,
                                                   std::function<bool(const QString&)> writable) {
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<AppDatabase>(new AppDatabase(DatabaseLocation{filePath, std::move(writable)}));
}

std::unique_ptr<AppDatabase> AppDatabase::memory() {
    return std::unique_ptr<AppDatabase>(new AppDatabase(DatabaseLocation{}));
}

}  // namespace murvello
