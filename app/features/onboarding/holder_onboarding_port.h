#pragma once

// The onboarding port of the composed app, over its state holders.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/contracts/account_values.h"
#include "features/onboarding/onboarding_port.h"
#include "features/presentation/account_feed.h"

namespace murvello {

// The first value of the stored family id, or the failure of its first read.
QCoro::Task<std::optional<QString>> firstFamilyId(Stream<std::optional<QString>> ids);

class CapabilitiesController;
class CategoryOptionsHolder;
class CuriosityDeckHolder;
class EnforcementAdapter;
class FamilyRepository;
class PermissionRequests;
class PermissionStatusController;
class ProtectionController;
class RuleSetController;
class SettingsControllers;
class SignedInHolder;

class HolderOnboardingPort : public OnboardingPort {
    Q_OBJECT

public:
    struct Parts {
        Stream<std::optional<AccountProfile>> account;
        std::shared_ptr<SignedInHolder> signedIn;
        std::shared_ptr<PermissionStatusController> permissions;
        std::shared_ptr<CapabilitiesController> capabilities;
        // One for each role.
        std::map<CuriosityRole, std::shared_ptr<CuriosityDeckHolder>> decks;
        // The offer of the blocking tab's sites pane for this computer's own set.
        std::shared_ptr<CategoryOptionsHolder> options;
        // This computer's own rule set.
        std::shared_ptr<RuleSetController> ownRuleSet;
        // The rest is reached when a step needs it: opening the screen makes
        // none of it.
        std::function<std::shared_ptr<SettingsControllers>()> settings;
        std::function<std::shared_ptr<EnforcementAdapter>()> adapter;
        std::function<std::shared_ptr<ProtectionController>()> protection;
        std::function<std::shared_ptr<FamilyRepository>()> family;
        // The app's permission entry point (it outlives the port).
        PermissionRequests* requests = nullptr;
    };

    explicit HolderOnboardingPort(Parts parts, QObject* parent = nullptr);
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
    Parts parts_;
    AccountFeed account_;
};

}  // namespace murvello
