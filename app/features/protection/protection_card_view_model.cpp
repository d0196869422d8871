/*
 * Presents the protection holders as one card and drives its switch. The getters derive everything
 * from the holders behind the port on each call, and most build on currentStatus, canBlock and
 * serviceDown, so the rules for missing data live there. Turning the switch on runs an activation
 * and reports its result through message; turning it off only asks for the unlock sheet, whose
 * result comes back through unlockSheetClosed.
 */
#include "features/protection/protection_card_view_model.h"

#include <QDebug>

#include "core/holders/app_holders.h"
#include "core/repositories/rule_set_controller.h"
#include "core/holders/enforcement_holders.h"
#include "util/detached.h"
#include "features/gamification/gamification_holders.h"
#include "features/protection/protection_holders.h"
#include "features/protection/protection_presentation.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

ProtectionCardViewModel::ProtectionCardViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ProtectionCardViewModel::changed);
}

void ProtectionCardViewModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    // Without this a replaced port would go on refreshing the card.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &ProtectionPort::changed, this, &ProtectionCardViewModel::changed);
    emit changed();
}

EnforcementStatus ProtectionCardViewModel::currentStatus() const {
    // The port, its holder and the holder's value can each be absent; all three cases read as
    // inactive.
    if (!port_ || !port_->holders().enforcementState) return EnforcementStatus::inactive;
    const auto& value = port_->holders().enforcementState->value();
    return value ? value->status : EnforcementStatus::inactive;
}

ProtectionCardViewModel::Status ProtectionCardViewModel::status() const {
    switch (currentStatus()) {
    case EnforcementStatus::active: return Status::Active;
    case EnforcementStatus::degraded: return Status::Degraded;
    case EnforcementStatus::inactive: break;
    }
    return Status::Inactive;
}

// Degraded counts as on: the switch stays on and the cautions explain what is lacking.
bool ProtectionCardViewModel::on() const { return currentStatus() != EnforcementStatus::inactive; }

bool ProtectionCardViewModel::canBlock() const {
    // Until the capabilities arrive, blocking counts as possible.
    if (!port_ || !port_->holders().capabilities) return true;
    const auto& value = port_->holders().capabilities->value();
    return !value || value->tier != EnforcementTier::unavailable;
}

bool ProtectionCardViewModel::serviceDown() const {
    if (!port_ || !port_->holders().enforcementState) return false;
    const auto& value = port_->holders().enforcementState->value();
    // A state not read yet is not a service that is down, so the card does not report a fault
    // while it is still loading.
    return value && !value->serviceReachable;
}

QString ProtectionCardViewModel::title() const {
    // A service that does not answer has paused nothing: say what is wrong.
    if (serviceDown()) return texts().text("protectionServiceDownTitle");
    return presentation::protectionTitle(texts(), currentStatus());
}

QString ProtectionCardViewModel::detail() const {
    int apps = 0;
    std::vector<CreditCountdown> credits;
    if (port_) {
        const auto& h = port_->holders();
        // Each holder is optional; a missing one leaves its zero or empty list, and the line is
        // built without it.
        if (h.blocked) apps = appsBlockedAtAllTimes(h.blocked->summary().apps, h.platform);
        if (h.credits) credits = h.credits->countdowns();
    }
    // Checked before the normal line, so that the detail agrees with the title, which makes the
    // same check first.
    if (serviceDown()) return texts().text("protectionServiceDownDetail");
    return protectionDetailLine(texts(), canBlock(), on(), apps, credits);
}

bool ProtectionCardViewModel::switchEnabled() const {
    // Loading covers a pause as well as an activation, so the switch cannot start a second
    // operation over a running one.
    const bool loading = port_ && port_->holders().protection && port_->holders().protection->loading();
    return canBlock() && !loading;
}

QStringList ProtectionCardViewModel::cautionLines() const {
    QStringList reasons;
    // The title and the line under it already say the service is not running.
    if (serviceDown()) return reasons;
    if (port_ && port_->holders().enforcementState) {
        const auto& value = port_->holders().enforcementState->value();
        // A state not read yet shows as paused, with the stand-by reason.
        reasons = value ? value->reasons : QStringList{texts().text("protectionStandByReason")};
    }
    return protectionCautionLines(currentStatus(), reasons);
}

void ProtectionCardViewModel::toggle(bool turnOn) {
    // QML can call this whatever the switch looks like, so the condition is tested here again.
    if (!switchEnabled()) return;
    if (turnOn) {
        detached(activateAsync(), "protection card");
    } else {
        // Nothing is paused at this point; the card stays on until the state behind the port
        // changes.
        emit openUnlockSheet();
    }
}

void ProtectionCardViewModel::unlockSheetClosed(bool paused) {
    if (paused) emit message(texts().text("protectionPausedSnack"));
}

QCoro::Task<void> ProtectionCardViewModel::activateAsync() {
    // Gives the caller a task that is already finished, so awaiting without a port is harmless.
    // The lambda captures nothing, so its coroutine does not depend on the temporary lambda
    // object.
    if (!port_) return []() -> QCoro::Task<void> { co_return; }();
    return activate(this, port_->holders());
}

// Static, with its arguments by value, so the coroutine's frame holds what it needs and the
// activation can finish after the card is gone.
QCoro::Task<void> ProtectionCardViewModel::activate(QPointer<ProtectionCardViewModel> self, ProtectionHolders holders) {
    if (!holders.protection) co_return;
    auto activating = holders.protection->activate();
    co_await activating;
    // The card may have been destroyed during the wait; then there is nobody to send the message
    // to.
    if (!self) co_return;
    // The controller catches its failures and keeps them in error(), so the await returns normally
    // in both cases.
    const std::exception_ptr error = holders.protection->error();
    if (!error) {
        emit self->message(texts().text("protectionOnSnack"));
    } else {
        emit self->message(texts().format("protectionActivateFailed", {protectionFailureText(error)}));
    }
}

}  // namespace murvello
