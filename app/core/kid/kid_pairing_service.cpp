/*
 * Runs a pairing attempt as a chain of awaited steps: check the code, get the device token, call
 * the backend, store the identifiers, hand the token to the enforcement service, start the token
 * sync. Until the identifiers are stored, the handled errors end the attempt as KidPairingFailed.
 * After that the result is KidPaired, and an error code from the hand-off only travels along in
 * it.
 */
#include "core/kid/kid_pairing_service.h"

#include <QHostInfo>

#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/kid_wire.h"
#include "core/store/database.h"

namespace murvello {

namespace {

using kid_wire::textAt;

KidPairingResult failed(KidPairingError error) { return KidPairingFailed{error}; }

}  // namespace

KidPairingService::KidPairingService(KidPairingSetup setup) : setup_(std::move(setup)) {
    // Filling the gap here lets deviceName() call hostName without testing it first.
    if (!setup_.hostName) setup_.hostName = [] { return QHostInfo::localHostName(); };
}

QString KidPairingService::normalizeCode(const QString& text) {
    QString out;
    for (const QChar ch : text.toUpper()) {
        const char16_t c = ch.unicode();
        // Explicit ranges keep out accented letters, which a general letter test would accept.
        // "ab-12 c3" becomes "AB12C3".
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out.append(ch);
    }
    return out;
}

QCoro::Task<QString> KidPairingService::deviceName() {
    // Only an adapter with device information could name the device; the
    // answer is not used on this platform, and a failure changes nothing.
    try {
        auto asking = setup_.adapter->deviceInfo();
        co_await std::move(asking);
    } catch (...) {
    }
    QString name;
    try {
        name = setup_.hostName().trimmed();
    } catch (...) {
        name.clear();
    }
    // The fallback also covers a host name that is blank after trimming or whose lookup threw, so
    // the backend is sent a non-empty name either way.
    if (!name.isEmpty()) co_return name;
    co_return setup_.platformName == QLatin1String("android") ? QStringLiteral("Celular Android")
                                                              : QStringLiteral("Este computador");
}

QCoro::Task<std::optional<QString>> KidPairingService::handOff(std::shared_ptr<EnforcementAdapter> adapter,
                                                               std::shared_ptr<KidProfileStore> store,
                                                               QString backendUrl, QString publishableKey,
                                                               QString deviceToken) {
    try {
        auto configuring = adapter->configureCloudSync(backendUrl, publishableKey, deviceToken);
        co_await std::move(configuring);
    } catch (const EnforcementException& error) {
        // Stopping here leaves the native-linked mark unwritten, so the stored link still shows
        // that the service was not given its credentials.
        co_return QString(error.code());
    } catch (...) {
        co_return QStringLiteral("internal");
    }
    try {
        auto readFamily = store->database()->setting(QString::fromLatin1(kid_keys::familyId));
        const auto familyId = co_await std::move(readFamily);
        auto marking = adapter->markKidPaired(familyId.value_or(QString()));
        co_await std::move(marking);
    } catch (const EnforcementException& error) {
        // An adapter that cannot mark the family has still accepted the backend and token above,
        // so "unsupported" counts as success and goes on to markNativeLinked().
        if (error.code() != QLatin1String("unsupported")) co_return QString(error.code());
    } catch (...) {
        co_return QStringLiteral("internal");
    }
    auto linking = store->markNativeLinked();
    co_await std::move(linking);
    co_return std::nullopt;
}

QCoro::Task<KidPairingResult> KidPairingService::pair(QString code) {
    if (!setup_.gateway) co_return failed(KidPairingError::notConfigured);
    const QString normalized = normalizeCode(code);
    // Length is measured after normalizing: "AB-12C" has six characters as typed but only five
    // here, and is refused before a token is made or the backend is called.
    if (normalized.size() != 6) co_return failed(KidPairingError::codeLength);

    // A token made for an attempt that fails stays in the store and is used again by the next one,
    // except after tokenRejected.
    auto ensuring = setup_.store->ensureDeviceToken();
    const QString token = co_await std::move(ensuring);
    auto naming = deviceName();
    const QString name = co_await std::move(naming);

    Json params = Json::object();
    params["p_code"] = normalized.toStdString();
    params["p_device_token"] = token.toStdString();
    params["p_platform"] = setup_.platformName.toStdString();
    params["p_device_name"] = name.toStdString();
    params["p_time_zone"] = setup_.timeZone.toStdString();

    Json answer;
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the tokenRejected case below has to await the discard.
    std::optional<KidCloudFailure> failure;
    try {
        auto calling = setup_.gateway->call(QStringLiteral("device_pair"), params);
        answer = co_await std::move(calling);
    } catch (...) {
        failure = classifyKidCloudFailure(std::current_exception());
    }
    if (failure) {
        switch (*failure) {
            case KidCloudFailure::tokenRejected: {
                // The backend will never take this token: the next attempt makes another.
                auto discarding = setup_.store->discardDeviceToken();
                co_await std::move(discarding);
                co_return failed(KidPairingError::tokenRejected);
            }
            case KidCloudFailure::offline: co_return failed(KidPairingError::offline);
            case KidCloudFailure::invalidRequest: co_return failed(KidPairingError::invalidRequest);
            case KidCloudFailure::rateLimited: co_return failed(KidPairingError::rateLimited);
            case KidCloudFailure::forbidden:
            case KidCloudFailure::other: co_return failed(KidPairingError::unknown);
        }
    }
    if (!answer.is_object()) co_return failed(KidPairingError::unknown);
    // A refused code arrives as an ordinary answer with an error field, not as an exception. A
    // null error counts as no error, and text other than the three known words becomes unknown.
    if (auto error = answer.find("error"); error != answer.end() && !error->is_null()) {
        const auto text = textAt(answer, "error");
        if (text == QStringLiteral("not_found")) co_return failed(KidPairingError::notFound);
        if (text == QStringLiteral("expired")) co_return failed(KidPairingError::expired);
        if (text == QStringLiteral("used")) co_return failed(KidPairingError::used);
        co_return failed(KidPairingError::unknown);
    }
    const auto deviceId = textAt(answer, "device_id");
    const auto memberId = textAt(answer, "member_id");
    const auto familyId = textAt(answer, "family_id");
    // All three identifiers are required before anything is written, so an incomplete answer
    // leaves the stored link as it was.
    if (!deviceId || !memberId || !familyId) co_return failed(KidPairingError::unknown);

    // This must be the same token that was sent as p_device_token, since that is the one the
    // backend tied to the new device.
    auto saving = setup_.store->savePairing(*deviceId, token, *familyId, *memberId, setup_.clock().toUTC());
    co_await std::move(saving);
    // Paired from here on, whatever the service says.
    auto handing = handOff(setup_.adapter, setup_.store, setup_.backendUrl, setup_.publishableKey, token);
    const auto nativeError = co_await std::move(handing);
    // The sync starts even when nativeError is set: a hand-off that failed with "internal" still
    // ends as KidPaired with that code.
    if (setup_.startTokenSync) {
        auto starting = setup_.startTokenSync();
        co_await std::move(starting);
    }
    co_return KidPaired{nativeError};
}

const state::Provider<std::shared_ptr<KidPairingService>> kidPairingServiceProvider{"kidPairingServiceProvider"};

}  // namespace murvello
