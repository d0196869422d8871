// SyncService: this computer's family, membership and device row.

#include "core/sync/sync_service.h"

#include "app_version.h"
#include "core/auth/auth_service.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>
#include <QSysInfo>

namespace murvello {

namespace {

// Settles who this computer is for sync: its active membership, its family and its row in the
// backend's devices table. ensureIdentity takes each id from memory, then from the settings table,
// and turns to the backend only for what is still missing. The device row comes last because its
// insert carries the member id. The ids are kept in settings, while the device token lives in the
// secret store and is shared by deviceToken, registerDevice and forgetDeviceRegistration.
const QString kFamilyIdKey = QStringLiteral("family.id");
const QString kMemberIdKey = QStringLiteral("member.id");
const QString kDeviceIdKey = QStringLiteral("device.id");
const QString kDeviceTokenKey = QStringLiteral("device.token");
const QString kReportedIdentityKey = QStringLiteral("device.reported_identity");

// Gives nothing when the key is absent, null or not a string, and also when the row itself is not
// an object, so a malformed reply is handled like a missing value instead of throwing.
std::optional<QString> identityTextAt(const nlohmann::json& row, const char* key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// 32 bytes of the system's secure generator as padded base64url (44 characters).
QString newDeviceToken() {
    QByteArray bytes(32, '\0');
    auto* generator = QRandomGenerator::system();
    // bounded(256) yields 0 to 255, so a byte can take any value.
    for (auto& byte : bytes) byte = static_cast<char>(generator->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

}  // namespace

QCoro::Task<std::optional<QString>> SyncService::deviceToken() {
    if (auto kept = setup_.secrets->read(kDeviceTokenKey)) co_return kept;
    // An older version kept the token in the settings table, in the clear.
    auto readLegacy = database_.setting(kDeviceTokenKey);
    const std::optional<QString> legacy = co_await readLegacy;
    if (!legacy) co_return std::nullopt;
    // The secret store is written before the settings row is removed: if the write throws, the old
    // copy is still there for the next call.
    if (!legacy->isEmpty()) setup_.secrets->write(kDeviceTokenKey, *legacy);
    auto drop = database_.removeSetting(kDeviceTokenKey);
    co_await drop;
    // An empty legacy value is cleared from the table too, but is reported as no token.
    co_return legacy->isEmpty() ? std::nullopt : legacy;
}

// The two removals are guarded separately, so a failing secret store does not keep the device id
// from being dropped. Losing either one is enough for ensureIdentity to register again once it
// reads the id from settings. The copy in deviceId_ is not touched here.
QCoro::Task<void> SyncService::forgetDeviceRegistration() {
    try {
        setup_.secrets->remove(kDeviceTokenKey);
    } catch (const std::exception& error) {
        qWarning().noquote() << "SyncService: o token do aparelho não pôde ser apagado:" << error.what();
    }
    try {
        auto drop = database_.removeSetting(kDeviceIdKey);
        co_await drop;
    } catch (const std::exception& error) {
        qWarning().noquote() << "SyncService: o registro do aparelho não pôde ser apagado:" << error.what();
    }
}

QString SyncService::deviceName() const {
    const QString name = setup_.hostName ? setup_.hostName() : QSysInfo::machineHostName();
    // A name of only spaces counts as missing; any other name is returned untrimmed.
    return name.trimmed().isEmpty() ? QStringLiteral("Este computador") : name;
}

// False means nobody is signed in, no usable active membership was found, or registration returned
// no id. Errors thrown by the queries pass to the caller.
QCoro::Task<bool> SyncService::ensureIdentity() {
    auto client = setup_.runtime.requireClient();
    const auto userId = signedInUserId();
    if (!userId) co_return false;

    if (!memberId_) {
        auto read = database_.setting(kMemberIdKey);
        memberId_ = co_await read;
    }
    if (!familyId_) {
        auto read = database_.setting(kFamilyIdKey);
        familyId_ = co_await read;
    }
    // One missing id is enough to look up both, so member and family come from the same row.
    if (!memberId_ || !familyId_) {
        auto query = client->from(QStringLiteral("family_members"))
                         .select(QStringLiteral("id, family_id"))
                         .eq(QStringLiteral("user_id"), userId->toStdString())
                         .eq(QStringLiteral("status"), "active")
                         .limit(1);
        auto lookup = query.execute();
        const nlohmann::json rows = co_await lookup;
        if (!rows.is_array() || rows.empty()) co_return false;
        const auto memberId = identityTextAt(rows[0], "id");
        const auto familyId = identityTextAt(rows[0], "family_id");
        if (!memberId || !familyId) co_return false;
        // Assigned only after both were checked, so a half-filled row changes nothing.
        memberId_ = memberId;
        familyId_ = familyId;
        auto writeMember = database_.putSetting(kMemberIdKey, *memberId_);
        co_await writeMember;
        auto writeFamily = database_.putSetting(kFamilyIdKey, *familyId_);
        co_await writeFamily;
    }

    if (!deviceId_) {
        auto read = database_.setting(kDeviceIdKey);
        deviceId_ = co_await read;
        if (deviceId_ && !deviceId_->isEmpty()) {
            // A row whose token is gone can never hand the service its
            // credential: register anew, with a new token.
            auto readToken = deviceToken();
            const auto token = co_await readToken;
            if (!token || token->isEmpty()) deviceId_.reset();
        }
    }
    // Covers an id that was never stored, one stored empty and one reset above for want of a
    // token.
    if (!deviceId_ || deviceId_->isEmpty()) {
        auto registration = registerDevice(client, *memberId_);
        const auto id = co_await registration;
        if (!id) co_return false;
        deviceId_ = id;
        auto write = database_.putSetting(kDeviceIdKey, *id);
        co_await write;
    }
    // An existing row is not updated: this platform reports no native device
    // information, so there is nothing newer to tell the backend.
    co_return true;
}

QCoro::Task<std::optional<QString>> SyncService::registerDevice(std::shared_ptr<backend::BackendClient> client,
                                                                QString memberId) {
    auto readToken = deviceToken();
    std::optional<QString> token = co_await readToken;
    if (!token || token->isEmpty()) {
        token = newDeviceToken();
        // Stored before the insert, so a failed insert is retried with the same token and digest,
        // and no row is created for a token this computer could not keep.
        setup_.secrets->write(kDeviceTokenKey, *token);
    }

    const QString name = deviceName();
    const QString osVersion = setup_.osVersion ? setup_.osVersion() : QSysInfo::prettyProductName();
    // The backend keeps only the token's digest; the token itself goes to the
    // enforcement service alone.
    const QString tokenHash =
        QString::fromLatin1(QCryptographicHash::hash(token->toUtf8(), QCryptographicHash::Sha256).toHex());
    nlohmann::json row = nlohmann::json::object();
    row["family_member_id"] = memberId.toStdString();
    row["platform"] = setup_.platform == CloudPairingPlatform::windows ? "windows" : "android";
    row["name"] = name.toStdString();
    row["device_token_hash"] = tokenHash.toStdString();
    row["app_version"] = kAppVersionText;
    row["os_version"] = osVersion.toStdString();

    auto query = client->from(QStringLiteral("devices")).insert(row).select(QStringLiteral("id"));
    auto insert = query.execute();
    const nlohmann::json rows = co_await insert;
    if (!rows.is_array() || rows.empty()) co_return std::nullopt;
    const auto id = identityTextAt(rows[0], "id");
    // ensureIdentity treats an empty id as unregistered, so it is refused here already.
    if (!id || id->isEmpty()) co_return std::nullopt;

    auto report = database_.putSetting(kReportedIdentityKey, name + QLatin1Char('\n') + osVersion);
    co_await report;
    co_return id;
}

}  // namespace murvello
