#pragma once

// The child's requests for more time (15 minutes for a blocked app) and the
// list of recent ones, through the kid gateway with the device token. The
// backend decides; an approval comes back as a "grant_time" command.
//
// Not to be included together with the enforcement headers: both this
// header's contracts and the adapter's models declare AckError.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

#include "core/contracts/supervision_values.h"
#include "core/kid/kid_wire.h"
#include "core/state/provider.h"

namespace murvello {

class KidCloudGateway;
class KidProfileStore;

struct KidTimeRequest {
    TimeRequest request;
    std::optional<QDateTime> retryAt;

    const QString& id() const { return request.id; }
    TimeRequestState stateAt(const QDateTime& at) const { return request.stateAt(at); }
};

enum class KidTimeRequestError {
    notConfigured,
    notBlocked,
    alreadyPending,
    cooldown,
    notSupervised,
    tokenRejected,
    offline,
    unknown
};

struct KidTimeRequested {
    KidTimeRequest request;
};
struct KidTimeRequestRefused {
    KidTimeRequestError error = KidTimeRequestError::unknown;
    std::optional<QDateTime> retryAt;    // cooldown
    std::optional<QDateTime> expiresAt;  // alreadyPending
};
using KidTimeRequestOutcome = std::variant<KidTimeRequested, KidTimeRequestRefused>;

// A time-request row of the backend; none when it cannot be read.
std::optional<KidTimeRequest> readKidTimeRequest(const Json& row, RulePlatform running);

class KidTimeRequestService {
public:
    static constexpr int kRequestMinutes = 15;

    KidTimeRequestService(std::shared_ptr<KidProfileStore> store, std::shared_ptr<KidCloudGateway> gateway,
                          RulePlatform platform, kid_wire::UuidGenerator newId = kid_wire::randomUuid);

    QCoro::Task<KidTimeRequestOutcome> request(QString appIdentifier, std::optional<QString> label);
    // A blocked site, named by the pattern of the domain rule that blocks it:
    // a grant for that target lifts exactly that rule.
    QCoro::Task<KidTimeRequestOutcome> requestSite(QString pattern);
    // Readable rows in the order received; none without a gateway or token, or
    // when the call failed.
    QCoro::Task<std::optional<QList<KidTimeRequest>>> recent();
    // False when the application runs without a backend: nothing can be asked.
    bool configured() const { return gateway_ != nullptr; }

private:
    QCoro::Task<KidTimeRequestOutcome> send(Json target);

    std::shared_ptr<KidProfileStore> store_;
    std::shared_ptr<KidCloudGateway> gateway_;
    RulePlatform platform_;
    kid_wire::UuidGenerator newId_;
};

// Without the start-up override: a service over the unconfigured profile
// store and the running platform, with no gateway.
extern const state::Provider<std::shared_ptr<KidTimeRequestService>> kidTimeRequestServiceProvider;

}  // namespace murvello
