#pragma once

// The usage-access disclosure's port in the composed app.

#include "core/state/provider.h"
#include "features/permissions/usage_consent_view_model.h"

namespace murvello {

class HolderUsageConsentPort : public UsageConsentPort {
    Q_OBJECT

public:
    explicit HolderUsageConsentPort(state::Scope& scope, QObject* parent = nullptr);

    std::optional<UsageConsentAudience> audience() const override;
    bool usageAccessGranted() const override;
    QCoro::Task<void> record(UsageConsentAudience audience) override;
    QCoro::Task<void> requestUsageAccess() override;

private:
    state::Scope& scope_;
};

}  // namespace murvello
