#include "features/permissions/holder_usage_consent_port.h"

#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/permissions/permission_requests.h"

namespace murvello {

HolderUsageConsentPort::HolderUsageConsentPort(state::Scope& scope, QObject* parent)
    : UsageConsentPort(parent), scope_(scope) {
    connect(scope_.read(appliedDocumentProvider).get(), &AppliedDocumentHolder::changed, this,
            &UsageConsentPort::changed);
    connect(scope_.read(permissionStatusProvider).get(), &AsyncHolderBase::changed, this, &UsageConsentPort::changed);
    connect(scope_.read(settingsControllersProvider).get(), &SettingsControllers::deviceRoleChanged, this,
            &UsageConsentPort::changed);
}

std::optional<UsageConsentAudience> HolderUsageConsentPort::audience() const {
    const auto applied = scope_.read(appliedDocumentProvider);
    AppliedDocumentRead read;
    read.loading = applied->isLoading();
    read.mode = applied->mode();
    return usageAccessAudience(scope_.read(settingsControllersProvider)->deviceRole(), read);
}

bool HolderUsageConsentPort::usageAccessGranted() const {
    const auto& status = scope_.read(permissionStatusProvider)->value();
    return status && status->of(EnforcementPermission::usageStats) == PermissionState::granted;
}

QCoro::Task<void> HolderUsageConsentPort::record(UsageConsentAudience audience) {
    auto recording = scope_.read(usageConsentProvider)->record(audience);
    co_await recording;
}

QCoro::Task<void> HolderUsageConsentPort::requestUsageAccess() {
    auto requesting = scope_.read(permissionStatusProvider)->request(EnforcementPermission::usageStats);
    co_await requesting;
}

}  // namespace murvello
