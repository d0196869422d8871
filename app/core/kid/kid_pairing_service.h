#pragma once

// Turns the six-character code a guardian made into a stored kid link: makes
// the device token, calls `device_pair`, stores the answer, hands the backend
// address and token to the enforcement service and starts the token sync.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/contracts/enforcement_adapter.h"

namespace murvello {

class KidCloudGateway;
class KidProfileStore;

enum class KidPairingError {
    codeLength,
    notConfigured,
    notFound,
    expired,
    used,
    offline,
    tokenRejected,
    invalidRequest,
    rateLimited,
    unknown
};

// Stored; `nativeError` is the code of a failed hand-off to the service.
struct KidPaired {
    std::optional<QString> nativeError;
};
struct KidPairingFailed {
    KidPairingError error = KidPairingError::unknown;
};
using KidPairingResult = std::variant<KidPaired, KidPairingFailed>;

struct KidPairingSetup {
    std::shared_ptr<KidProfileStore> store;
    std::shared_ptr<EnforcementAdapter> adapter;
    std::shared_ptr<KidCloudGateway> gateway;  // none without a backend
    QString backendUrl;
    QString publishableKey;
    QString platformName = QStringLiteral("windows");  // "windows" or "android"
    QString timeZone;                                  // IANA name
    // The token sync's start: arms its timer and runs a first cycle.
    std::function<QCoro::Task<void>()> startTokenSync;
    Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    // The computer's host name; empty when it cannot be read.
    std::function<QString()> hostName;
};

class KidPairingService {
public:
    explicit KidPairingService(KidPairingSetup setup);

    bool isConfigured() const { return setup_.gateway != nullptr; }
    // Upper case, then only A-Z and 0-9 kept.
    static QString normalizeCode(const QString& text);
    QCoro::Task<KidPairingResult> pair(QString code);

    // Gives the service the backend and the token, and marks the link as
    // known to it; the error code of the step that failed, else none.
    static QCoro::Task<std::optional<QString>> handOff(std::shared_ptr<EnforcementAdapter> adapter,
                                                       std::shared_ptr<KidProfileStore> store, QString backendUrl,
                                                       QString publishableKey, QString deviceToken);

private:
    QCoro::Task<QString> deviceName();

    KidPairingSetup setup_;
};

extern const state::Provider<std::shared_ptr<KidPairingService>> kidPairingServiceProvider;

}  // namespace murvello
