#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace murvello::platform {

// Small secrets of this user on this computer: the backend session (access and
// refresh tokens), the sign-in code verifier, the kid device token. Kept out of
// the SQLite database and out of every log: callers never print what they read.
// On Windows the user's protected storage; here a file readable by its owner
// only (0600) in the app's data folder.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    // Throws std::runtime_error (without the value in its text) when the
    // secret could not be kept.
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

// The file-backed store at `filePath`; the folder is created when missing.
std::shared_ptr<SecretStore> fileSecretStore(const QString& filePath);

// The store of this user: "secrets.json" in QStandardPaths::AppDataLocation.
std::shared_ptr<SecretStore> defaultSecretStore();

// Keeps everything in memory, for tests and for clients that must not persist.
class MemorySecretStore : public SecretStore {
public:
    std::optional<QString> read(const QString& key) override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    std::map<QString, QString> values_;
};

}  // namespace murvello::platform
