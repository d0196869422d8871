/*
 * Implements the in-memory store over a map, where a missing key reads as none and removing one
 * does nothing, and places the user's file store.
 */
#include "platform/secret_store.h"

#include <QDir>
#include <QStandardPaths>

namespace murvello::platform {

std::optional<QString> MemorySecretStore::read(const QString& key) {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemorySecretStore::write(const QString& key, const QString& value) { values_[key] = value; }

void MemorySecretStore::remove(const QString& key) { values_.erase(key); }

// Each call builds a separate store object over the same file.
std::shared_ptr<SecretStore> defaultSecretStore() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return fileSecretStore(QDir(folder).filePath(QStringLiteral("secrets.json")));
}

}  // namespace murvello::platform
