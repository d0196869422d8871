#pragma once

// The kid computer's only way to the hosted backend: remote procedures that
// take the device token as `p_device_token`, called without signing in.

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

#include "core/backend/backend_config.h"
#include "core/rule_set/rule_set_enums.h"

namespace murvello {

namespace backend {
class BackendClient;
}

// How a failed kid call went, for each service to map to its own outcome.
enum class KidCloudFailure { tokenRejected, forbidden, invalidRequest, rateLimited, other, offline };

// Error answers by SQLSTATE code; unreachable backends, broken exchanges and
// time-outs (and failures whose text begins with "ClientException") are offline.
KidCloudFailure classifyKidCloudFailure(std::exception_ptr failure);

class KidCloudGateway {
public:
    virtual ~KidCloudGateway() = default;
    // The decoded answer, members in the order received. Failures reach the
    // caller as raised, never with the parameters in their text.
    virtual QCoro::Task<Json> call(QString procedure, Json params) = 0;
};

class SupabaseKidCloudGateway : public KidCloudGateway {
public:
    explicit SupabaseKidCloudGateway(backend::BackendConfig config);
    ~SupabaseKidCloudGateway() override;

    QCoro::Task<Json> call(QString procedure, Json params) override;

private:
    backend::BackendClient& client();

    backend::BackendConfig config_;
    std::unique_ptr<backend::BackendClient> client_;
};

}  // namespace murvello
