#pragma once

// Opening strategy of the local database: creation of a new file, step-by-step
// upgrade of an older one, and the work done at every open.

#include "core/state/errors.h"
#include "core/store/sql.h"

#include <QString>

#include <functional>
#include <map>
#include <stdexcept>

namespace murvello {

inline constexpr int kSchemaVersion = 6;

// The file was written by a newer version of the app. Nothing was written to it.
class DatabaseTooNewError : public std::runtime_error {
public:
    DatabaseTooNewError(const QString& filePath, int storedVersion, int supportedVersion);
    int storedVersion() const { return storedVersion_; }
    int supportedVersion() const { return supportedVersion_; }

private:
    int storedVersion_;
    int supportedVersion_;
};

using MigrationStep = std::function<void(Connection&)>;

// The upgrade steps, keyed by the version each one reaches.
const std::map<int, MigrationStep>& migrationSteps();

// Runs at the first statement of every open: creation or upgrade, the before-open
// step and the version stamp. Creation and upgrade run in one transaction, so a
// failing step leaves the file as it was. A file whose version is above the
// app's is refused before anything is written to it.
void migrateOnOpen(Connection& connection, const QString& filePath,
                   const std::map<int, MigrationStep>& steps = migrationSteps());

}  // namespace murvello
