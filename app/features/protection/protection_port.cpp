/*
 * Funnels the change signals of ten holders into the single signal `changed`. A listener connects
 * once and then re-reads what it needs through `holders()`, because the signal does not say which
 * holder moved. Nothing is cached or computed here.
 */
#include "features/protection/protection_port.h"

#include "core/holders/app_holders.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "util/derived_value.h"
#include "core/holders/enforcement_holders.h"
#include "features/gamification/gamification_holders.h"
#include "features/protection/protection_holders.h"

namespace murvello {

ProtectionPort::ProtectionPort(ProtectionHolders holders, QObject* parent)
    : QObject(parent), holders_(std::move(holders)) {
    // The parameter has been moved from by now, so the member is read. A null holder is skipped
    // here, which means readers of `holders()` have to check for null as well.
    const auto& h = holders_;
    if (h.enforcementState) connect(h.enforcementState.get(), &AsyncHolderBase::changed, this, &ProtectionPort::changed);
    if (h.capabilities) connect(h.capabilities.get(), &AsyncHolderBase::changed, this, &ProtectionPort::changed);
    if (h.protection) connect(h.protection.get(), &ProtectionController::changed, this, &ProtectionPort::changed);
    if (h.unlock) connect(h.unlock.get(), &UnlockController::changed, this, &ProtectionPort::changed);
    if (h.applied) connect(h.applied.get(), &AppliedDocumentHolder::changed, this, &ProtectionPort::changed);
    if (h.blocked) connect(h.blocked.get(), &BlockedSummaryHolder::summaryChanged, this, &ProtectionPort::changed);
    if (h.credits) connect(h.credits.get(), &CreditCountdownHolder::changed, this, &ProtectionPort::changed);
    if (h.balance) connect(h.balance.get(), &FolegoBalanceHolder::changed, this, &ProtectionPort::changed);
    // A class template cannot carry Q_OBJECT, so the signal comes from DerivedValueSignals.
    if (h.economy) connect(h.economy.get(), &DerivedValueSignals::changed, this, &ProtectionPort::changed);
    if (h.spend) connect(h.spend.get(), &SpendController::changed, this, &ProtectionPort::changed);
}

}  // namespace murvello
