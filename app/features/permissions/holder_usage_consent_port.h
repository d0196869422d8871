#pragma once

// The usage-access disclosure's port in the composed app.

#include <functional>
#include <memory>

#include "features/permissions/usage_consent_view_model.h"

namespace murvello {

class AppliedDocumentHolder;
class PermissionStatusController;
class SettingsControllers;
class UsageConsentController;

class HolderUsageConsentPort : public UsageConsentPort {
    Q_OBJECT

public:
    struct Parts {
        std::shared_ptr<AppliedDocumentHolder> applied;
        std::shared_ptr<PermissionStatusController> permissions;
        std::shared_ptr<SettingsControllers> settings;
        // Reached when a choice is recorded: showing the disclosure makes none.
        std::function<std::shared_ptr<UsageConsentController>()> consent;
    };

    explicit HolderUsageConsentPort(Parts parts, QObject* parent = nullptr);

    std::optional<UsageConsentAudience> audience() const override;
    bool usageAccessGranted() const override;
    QCoro::Task<void> record(UsageConsentAudience audience) override;
    QCoro::Task<void> requestUsageAccess() override;

private:
    Parts parts_;
};

}  // namespace murvello
