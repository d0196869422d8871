#pragma once

// The onboarding port of the composed app, over its state holders.

#include <memory>
#include <optional>

#include "core/contracts/account_values.h"
#include "core/state/provider.h"
#include "features/onboarding/onboarding_port.h"
#include "features/presentation/account_feed.h"

namespace murvello {

// The first value of the stored family id, or the failure of its first read.
QCoro::Task<std::optional<QString>> firstFamilyId(Stream<std::optional<QString>> ids);

class CategoryOptionsHolder;
class PermissionRequests;

class HolderOnboardingPort : public OnboardingPort {
    Q_OBJECT

public:
    // `requests` is the app's permission entry point (it outlives the port).
    HolderOnboardingPort(state::Scope& scope, PermissionRequests* requests, QObject* parent = nullptr);
    ~HolderOnboardingPort() override;

    DeviceRole storedRole() const override;
    bool signedIn() const override;
    std::optional<PermissionStatus> permissionStatus() const override;
    QStringList limitations() const override;
    std::optional<CuriosityDeck> deck(CuriosityRole role) const override;
    std::vector<CategoryOption> categoryOptions() const override;
    bool parentalPinSet() const override;

    QCoro::Task<void> requestPermission(EnforcementPermission permission,
                                        std::optional<UsageConsentAudience> pendingAudience) override;
    QCoro::Task<void> complete(DeviceRole role) override;
    QCoro::Task<QString> setParentalPin(QString pin, std::optional<QString> currentPin) override;
    QCoro::Task<void> storeParentalPinHash(QString hash) override;
    bool accountFailed() const override { return account_.failed(); }
    void retryAccount() override;
    QCoro::Task<void> blockCategory(QString key) override;
    QCoro::Task<std::optional<QString>> activateProtection() override;
    QCoro::Task<std::optional<QString>> familyId() override;
    QCoro::Task<void> createFamily(QString name) override;
    QCoro::Task<FamilyInvite> createInvite(QString displayName) override;
    Stream<QList<FamilyMemberView>> members() override;

private:
    state::Scope& scope_;
    PermissionRequests* requests_;
    std::shared_ptr<CategoryOptionsHolder> options_;
    AccountFeed account_;
};

}  // namespace murvello
