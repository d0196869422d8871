/*
 * Answers the usage-access disclosure from shared state holders. The audience and the grant are
 * worked out anew on each call, with nothing cached here, so the holders' change signals are
 * passed on as the port's own. Recording a choice and requesting access are awaited on the
 * controllers.
 */
#include "features/permissions/holder_usage_consent_port.h"

#include <utility>

#include "core/holders/app_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/permissions/permission_requests.h"

namespace murvello {

HolderUsageConsentPort::HolderUsageConsentPort(Parts parts, QObject* parent)
    : UsageConsentPort(parent), parts_(std::move(parts)) {
    connect(parts_.applied.get(), &AppliedDocumentHolder::changed, this, &UsageConsentPort::changed);
    connect(parts_.permissions.get(), &AsyncHolderBase::changed, this, &UsageConsentPort::changed);
    connect(parts_.settings.get(), &SettingsControllers::deviceRoleChanged, this, &UsageConsentPort::changed);
}

std::optional<UsageConsentAudience> HolderUsageConsentPort::audience() const {
    AppliedDocumentRead read;
    read.loading = parts_.applied->isLoading();
    read.mode = parts_.applied->mode();
    return usageAccessAudience(parts_.settings->deviceRole(), read);
}

bool HolderUsageConsentPort::usageAccessGranted() const {
    // Before a first status has been read there is no value, and that counts as not granted.
    const auto& status = parts_.permissions->value();
    return status && status->of(EnforcementPermission::usageStats) == PermissionState::granted;
}

QCoro::Task<void> HolderUsageConsentPort::record(UsageConsentAudience audience) {
    // The consent controller is obtained here, at the moment of recording, and not in the
    // constructor.
    auto recording = parts_.consent()->record(audience);
    co_await recording;
}

QCoro::Task<void> HolderUsageConsentPort::requestUsageAccess() {
    auto requesting = parts_.permissions->request(EnforcementPermission::usageStats);
    co_await requesting;
}

}  // namespace murvello
