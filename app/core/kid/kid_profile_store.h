#pragma once

// The only writer of the kid link: pairing identifiers, the child's profile,
// the set-up marks and the departure notice in the local settings, and the
// device token in the user's secret store (it is the sole credential of every
// kid call, so it stays out of the database, of logs and of error texts).
// Every write re-reads the link and announces it on `changes()`.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/kid/kid_link.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

class AppDatabase;

namespace platform {
class SecretStore;
}

class KidProfileStore {
public:
    // `count` bytes from the system's secure random source.
    using RandomBytes = std::function<QByteArray(int count)>;
    static QByteArray systemRandomBytes(int count);

    // The message of every write on a store without a database.
    static const QString kNoDatabaseMessage;

    // Reads the link and the token. A token left in the settings table by an
    // earlier version moves to the secret store.
    static QCoro::Task<std::shared_ptr<KidProfileStore>> load(AppDatabase& database,
                                                              std::shared_ptr<platform::SecretStore> secrets,
                                                              RandomBytes random = systemRandomBytes);
    // No database: unpaired, every write fails with kNoDatabaseMessage.
    static std::shared_ptr<KidProfileStore> unconfigured();

    KidProfileStore(const KidProfileStore&) = delete;
    KidProfileStore& operator=(const KidProfileStore&) = delete;

    const KidLink& link() const { return link_; }
    const std::optional<QString>& deviceToken() const { return token_; }
    AppDatabase* database() const { return database_; }
    // The link after every write; nothing is replayed to a new listener.
    Stream<KidLink> changes() const { return changes_.stream(); }

    // The token in memory, else 32 fresh random bytes in URL-safe Base64 with
    // padding (44 characters), kept before they are returned. No change event.
    QCoro::Task<QString> ensureDeviceToken();
    // Forgets the token (the backend refused it). No change event.
    QCoro::Task<void> discardDeviceToken();

    QCoro::Task<void> savePairing(QString deviceId, QString deviceToken, QString familyId, QString memberId,
                                  QDateTime pairedAt);
    QCoro::Task<void> saveDetails(QString displayName, int grade);
    QCoro::Task<void> saveGrade(int grade);
    QCoro::Task<void> markSetupDone();
    QCoro::Task<void> markNativeLinked();
    // Clears the link and empties the coin ledger, keeping the notice.
    QCoro::Task<void> markLeft(KidLeftNotice notice);
    // Clears the link but keeps the ledger until the guardian's PIN confirms.
    QCoro::Task<void> markLeftAwaitingPin();

private:
    KidProfileStore(AppDatabase* database, std::shared_ptr<platform::SecretStore> secrets, RandomBytes random);
    AppDatabase& requireDatabase() const;
    std::optional<QString> readToken() const;
    QCoro::Task<void> reload();

    AppDatabase* database_;
    std::shared_ptr<platform::SecretStore> secrets_;
    RandomBytes random_;
    KidLink link_;
    std::optional<QString> token_;
    StreamSource<KidLink> changes_;
};

// Without the start-up override: the unconfigured store.
extern const state::Provider<std::shared_ptr<KidProfileStore>> kidProfileStoreProvider;

}  // namespace murvello
