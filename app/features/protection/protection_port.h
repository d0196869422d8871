#pragma once

// The app-wide holders the protection card, the unlock sheet, the shield and
// the Breath spend sheet read, gathered for QML as one object (the app
// context's `protection`). Any change of one of them is announced as `changed`.

#include <QObject>
#include <QDateTime>

#include <functional>
#include <memory>

#include "core/rule_set/rule_set_document.h"

namespace murvello {

class AppliedDocumentHolder;
class BlockedSummaryHolder;
class CapabilitiesController;
class CreditCountdownHolder;
class EnforcementStateController;
class FolegoBalanceHolder;
class ProtectionController;
class SpendController;
class UnlockController;
template <typename T>
class DerivedValue;
enum class EconomyMode;

struct ProtectionHolders {
    std::shared_ptr<EnforcementStateController> enforcementState;
    std::shared_ptr<CapabilitiesController> capabilities;
    std::shared_ptr<ProtectionController> protection;
    std::shared_ptr<UnlockController> unlock;
    std::shared_ptr<AppliedDocumentHolder> applied;
    // This device's own set: its apps blocked at all times.
    std::shared_ptr<BlockedSummaryHolder> blocked;
    std::shared_ptr<CreditCountdownHolder> credits;
    std::shared_ptr<FolegoBalanceHolder> balance;
    std::shared_ptr<DerivedValue<EconomyMode>> economy;
    std::shared_ptr<SpendController> spend;
    std::function<QDateTime()> clock;  // the economy's clock
    RulePlatform platform = RulePlatform::windows;
};

class ProtectionPort : public QObject {
    Q_OBJECT

public:
    explicit ProtectionPort(ProtectionHolders holders, QObject* parent = nullptr);
    const ProtectionHolders& holders() const { return holders_; }

signals:
    void changed();

private:
    ProtectionHolders holders_;
};

}  // namespace murvello
