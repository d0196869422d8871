/*
 * Keeps the link and the device token in memory as copies of the settings table and the secret
 * store. Methods that change the link check for a database, await their write and then call
 * reload(), which refreshes both copies and announces the link. The two token methods update the
 * secret and the copy themselves and skip reload(), so they send no event. The leaving methods
 * commit the cleared rows before they remove the secret.
 */
#include "core/kid/kid_profile_store.h"

#include <QRandomGenerator>

#include "core/kid/kid_coin_dao.h"
#include "core/state/errors.h"
#include "core/store/database.h"
#include "platform/secret_store.h"

namespace murvello {

namespace {

const QString kTokenKey = QString::fromLatin1(kid_keys::deviceToken);

QString key(const char* name) { return QString::fromLatin1(name); }

void clearLinkKeys(Connection& c) {
    for (const char* name : kid_keys::linkKeys) settings_table::remove(c, key(name));
}

}  // namespace

const QString KidProfileStore::kNoDatabaseMessage = QStringLiteral("perfil da criança sem banco");

QByteArray KidProfileStore::systemRandomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so every value of a byte can occur.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

KidProfileStore::KidProfileStore(AppDatabase* database, std::shared_ptr<platform::SecretStore> secrets,
                                 RandomBytes random)
    : database_(database), secrets_(std::move(secrets)), random_(std::move(random)) {}

QCoro::Task<std::shared_ptr<KidProfileStore>> KidProfileStore::load(AppDatabase& database,
                                                                    std::shared_ptr<platform::SecretStore> secrets,
                                                                    RandomBytes random) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<KidProfileStore> store(new KidProfileStore(&database, std::move(secrets), std::move(random)));
    auto readLegacy = database.setting(kTokenKey);
    const auto legacy = co_await std::move(readLegacy);
    if (legacy && store->secrets_) {
        // A token already in the secret store wins over the one in the settings. The copy is
        // written before the row is removed, so an interruption between the two steps does not
        // lose the token.
        if (!store->secrets_->read(kTokenKey)) store->secrets_->write(kTokenKey, *legacy);
        auto removing = database.removeSetting(kTokenKey);
        co_await std::move(removing);
    }
    auto reading = database.run([](Connection& c) { return readKidLink(c); });
    // Set directly rather than through reload(): the caller does not have the store yet, so nobody
    // could be listening.
    store->link_ = co_await std::move(reading);
    store->token_ = store->readToken();
    co_return store;
}

std::shared_ptr<KidProfileStore> KidProfileStore::unconfigured() {
    return std::shared_ptr<KidProfileStore>(new KidProfileStore(nullptr, nullptr, systemRandomBytes));
}

AppDatabase& KidProfileStore::requireDatabase() const {
    // Both parts are needed, because a pairing is split between the database and the secret store.
    // In the coroutines below, the exception reaches the caller when the task is awaited.
    if (!database_ || !secrets_) throw StateError(kNoDatabaseMessage);
    return *database_;
}

std::optional<QString> KidProfileStore::readToken() const {
    if (!secrets_) return std::nullopt;
    auto token = secrets_->read(kTokenKey);
    // An empty secret counts as no token, so ensureDeviceToken() makes a new one instead of
    // returning it.
    if (token && token->isEmpty()) return std::nullopt;
    return token;
}

QCoro::Task<void> KidProfileStore::reload() {
    AppDatabase& db = requireDatabase();
    auto reading = db.run([](Connection& c) { return readKidLink(c); });
    KidLink fresh = co_await std::move(reading);
    // The members change only after the read has succeeded; if it throws, the old link stays and
    // no event is sent.
    link_ = fresh;
    token_ = readToken();
    // Sent last, so a listener that asks for link() or deviceToken() gets the new values. It is
    // sent even when the link equals the previous one.
    changes_.add(link_);
}

QCoro::Task<QString> KidProfileStore::ensureDeviceToken() {
    if (token_) co_return QString(*token_);
    const QByteArray bytes = random_(32);
    requireDatabase();
    const QString token = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
    secrets_->write(kTokenKey, token);
    // Set only after the write has returned, so a write that throws leaves no token in memory that
    // the secret store lacks.
    token_ = token;
    co_return token;
}

QCoro::Task<void> KidProfileStore::discardDeviceToken() {
    requireDatabase();
    secrets_->remove(kTokenKey);
    token_.reset();
    co_return;
}

QCoro::Task<void> KidProfileStore::savePairing(QString deviceId, QString deviceToken, QString familyId,
                                               QString memberId, QDateTime pairedAt) {
    AppDatabase& db = requireDatabase();
    // The token goes first: a failed transaction then leaves only the token of
    // the next attempt behind, never a pairing without its token.
    secrets_->write(kTokenKey, deviceToken);
    const QString at = formatKidInstant(pairedAt);
    auto writing = db.transaction([=](Connection& c) {
        settings_table::put(c, key(kid_keys::deviceId), deviceId);
        settings_table::put(c, key(kid_keys::memberId), memberId);
        settings_table::put(c, key(kid_keys::familyId), familyId);
        settings_table::put(c, key(kid_keys::pairedAt), at);
        // Must go in the same transaction: readKidLink() checks this row first, and a leftover
        // pending mark would make the new pairing read as leftAwaitingPin.
        settings_table::remove(c, key(kid_keys::leftFamily));
    });
    co_await std::move(writing);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::saveDetails(QString displayName, int grade) {
    AppDatabase& db = requireDatabase();
    const QString name = displayName.trimmed();
    // One transaction keeps the name and the grade together, so neither is stored without the
    // other.
    auto writing = db.transaction([=](Connection& c) {
        settings_table::put(c, key(kid_keys::displayName), name);
        settings_table::put(c, key(kid_keys::grade), QString::number(grade));
    });
    co_await std::move(writing);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::saveGrade(int grade) {
    AppDatabase& db = requireDatabase();
    auto writing = db.putSetting(key(kid_keys::grade), QString::number(grade));
    co_await std::move(writing);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::markSetupDone() {
    AppDatabase& db = requireDatabase();
    // readKidLink() accepts exactly "true". The mark is taken away again by clearLinkKeys() when
    // the family is left.
    auto writing = db.putSetting(key(kid_keys::setupDone), QStringLiteral("true"));
    co_await std::move(writing);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::markNativeLinked() {
    AppDatabase& db = requireDatabase();
    auto writing = db.putSetting(key(kid_keys::nativeLinked), QStringLiteral("true"));
    co_await std::move(writing);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::markLeft(KidLeftNotice notice) {
    AppDatabase& db = requireDatabase();
    const QString name = toName(notice);
    // Link rows, coin ledger and notice change together, so a failure cannot leave a notice beside
    // a live pairing. The notice also replaces a pending mark left by markLeftAwaitingPin().
    auto writing = db.transaction([=](Connection& c) {
        clearLinkKeys(c);
        kid_coin_db::clearAll(c);
        settings_table::put(c, key(kid_keys::leftFamily), name);
    });
    co_await std::move(writing);
    // The secret lies outside the transaction, so it goes after the commit: if the transaction
    // fails, the pairing that remains still has its token.
    secrets_->remove(kTokenKey);
    auto reloading = reload();
    co_await std::move(reloading);
}

QCoro::Task<void> KidProfileStore::markLeftAwaitingPin() {
    AppDatabase& db = requireDatabase();
    auto writing = db.transaction([](Connection& c) {
        clearLinkKeys(c);
        // This value is what readKidLink() turns into leftAwaitingPin. The ledger is left alone
        // here; markLeft() empties it.
        settings_table::put(c, key(kid_keys::leftFamily), key(kid_keys::leftPending));
    });
    co_await std::move(writing);
    // The token goes now rather than after the PIN, and reload() then finds none and clears the
    // copy in memory.
    secrets_->remove(kTokenKey);
    auto reloading = reload();
    co_await std::move(reloading);
}

const state::Provider<std::shared_ptr<KidProfileStore>> kidProfileStoreProvider{
    "kidProfileStoreProvider", [](state::Scope&) { return KidProfileStore::unconfigured(); }};

}  // namespace murvello
