/*
 * Drives the unlock sheet: it words the agreed friction, starts the wait and sends the proof. Most
 * getters compute on each read from the port's holders, so one `changed` signal refreshes them
 * all. The flow is open(), then either a PIN typed by the user or a token from the app-wide
 * UnlockController, then confirm(), which ends in `closed(true)` on success. The wait lives in
 * that controller and not here, so this object only reads its state, begins it and cancels it.
 */
#include "features/protection/unlock_sheet_view_model.h"

#include <QDebug>

#include "core/holders/app_holders.h"
#include "core/state/errors.h"
#include "util/detached.h"
#include "features/protection/protection_presentation.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {
using Kind = UnlockFlowState::Kind;
}  // namespace

UnlockSheetViewModel::UnlockSheetViewModel(QObject* parent) : ui::SheetViewModel(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &UnlockSheetViewModel::changed);
}

void UnlockSheetViewModel::setPort(ProtectionPort* port) {
    if (port_ == port) return;
    // The old port must be let go first, or its changes would keep refreshing this sheet. A port
    // that was destroyed reads as null here and needs no disconnecting.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &ProtectionPort::changed, this, &UnlockSheetViewModel::changed);
    emit changed();
}

QString UnlockSheetViewModel::purposeName() const {
    return purpose_ == UnlockPurpose::deviceAdmin ? QStringLiteral("deviceAdmin") : QStringLiteral("pause");
}

void UnlockSheetViewModel::setPurposeName(const QString& name) {
    // Any name other than "deviceAdmin" falls back to the pause.
    const UnlockPurpose next = name == QStringLiteral("deviceAdmin") ? UnlockPurpose::deviceAdmin : UnlockPurpose::pause;
    if (next == purpose_) return;
    purpose_ = next;
    emit changed();
}

Friction UnlockSheetViewModel::friction() const {
    // No applied rule set asks for the PIN.
    if (port_ && port_->holders().applied) {
        if (auto friction = port_->holders().applied->friction()) return *friction;
    }
    return Friction{FrictionType::pin, std::nullopt};
}

bool UnlockSheetViewModel::noWait() const {
    const Friction f = friction();
    // A friction without seconds counts as no wait, and that includes a PIN without seconds.
    // Callers that tell the two apart therefore test pinFriction() first.
    return f.type == FrictionType::none || f.seconds.value_or(0) <= 0;
}

std::chrono::milliseconds UnlockSheetViewModel::agreedWait() const {
    return std::chrono::seconds(std::max<std::int64_t>(friction().seconds.value_or(0), 0));
}

const UnlockFlowState* UnlockSheetViewModel::flow() const {
    if (!port_ || !port_->holders().unlock) return nullptr;
    // Points into the controller's own state, so it is read at once and not kept across a
    // suspension.
    return &port_->holders().unlock->state();
}

QString UnlockSheetViewModel::title() const {
    if (purpose_ == UnlockPurpose::deviceAdmin) return texts().text("protectionUnlockTitleAdmin");
    return texts().text(pinFriction() ? "protectionUnlockTitlePin" : "protectionUnlockTitlePause");
}

QString UnlockSheetViewModel::bodyText() const {
    if (pinFriction()) return texts().text("protectionPinBody");
    if (noWait()) return texts().text("protectionNoWait");
    return texts().format("protectionWait", {ui::formatFrictionDuration(texts(), friction().seconds.value_or(0))});
}

UnlockSheetViewModel::Block UnlockSheetViewModel::block() const {
    if (pinFriction()) return Block::NoBlock;
    const UnlockFlowState* state = flow();
    const Kind kind = state ? state->kind : Kind::idle;
    // Tested before noWait(): a refusal has to show even when the friction has no wait, as the
    // primary button then stays disabled and the user needs the reason.
    if (kind == Kind::failed) return Block::Failed;
    if (noWait()) return Block::NoBlock;
    if (kind == Kind::ready) return Block::Ready;
    // Idle and starting show the countdown too, with the full agreed wait standing still until the
    // service begins counting.
    return Block::Countdown;
}

QString UnlockSheetViewModel::blockTitle() const {
    const Block shown = block();
    if (shown == Block::Failed) return texts().text("protectionWaitNotOver");
    if (shown == Block::Ready) return texts().text("protectionReleased");
    return {};
}

QString UnlockSheetViewModel::blockBody() const {
    const Block shown = block();
    if (shown == Block::Failed) return flow() ? flow()->message : QString();
    if (shown == Block::Ready) return texts().text("protectionReleasedBody");
    return {};
}

QString UnlockSheetViewModel::countdownLabel() const {
    const UnlockFlowState* state = flow();
    const bool counting = state && state->kind == Kind::counting;
    const auto left = counting ? state->remaining : agreedWait();
    // A count that has reached zero reads as waiting for the release, because only the `ready`
    // state brings the token.
    if (!counting || left.count() <= 0) return texts().text("protectionWaitingRelease");
    return texts().text("protectionTimeLeft");
}

QString UnlockSheetViewModel::countdownText() const {
    const UnlockFlowState* state = flow();
    // Pending (starting or idle): the full agreed wait.
    const auto left = state && state->kind == Kind::counting ? state->remaining : agreedWait();
    // Whole seconds rounded up: the first second of the wait still reads 05:00.
    const auto seconds = std::chrono::seconds((std::max<long long>(left.count(), 0) + 999) / 1000);
    return ui::formatCountdown(std::chrono::duration_cast<std::chrono::microseconds>(seconds));
}

QString UnlockSheetViewModel::countdownSpoken() const {
    return texts().format("protectionCountdownSpoken", {countdownText()});
}

QString UnlockSheetViewModel::primaryLabel() const { return texts().text("protectionPauseNow"); }

bool UnlockSheetViewModel::primaryEnabled() const {
    if (busy()) return false;
    // Enabled even while the PIN is empty, so that pressing the button can bring up the field's
    // error line.
    if (pinFriction()) return true;
    const UnlockFlowState* state = flow();
    // This holds without a wait as well: the flow must reach `ready`, since its token is the proof
    // that confirmAsync() sends.
    return state && state->kind == Kind::ready;
}

QString UnlockSheetViewModel::secondaryLabel() const {
    return texts().text(purpose_ == UnlockPurpose::deviceAdmin ? "protectionKeepAdmin" : "protectionStayProtected");
}

void UnlockSheetViewModel::setPin(const QString& pin) {
    if (pin_ == pin) return;
    pin_ = pin;
    emit changed();
}

void UnlockSheetViewModel::setShowPin(bool shown) {
    if (showPin_ == shown) return;
    showPin_ = shown;
    emit changed();
}

QString UnlockSheetViewModel::pinToggleTip() const {
    return texts().text(showPin_ ? "protectionHidePin" : "protectionShowPin");
}

QString UnlockSheetViewModel::error() const {
    const auto failure = operation_.failure();
    return failure ? unlockFailureText(texts(), failure) : QString();
}

QString UnlockSheetViewModel::pinError() const {
    // A failed operation wins over the empty-field message, which appears only after a
    // confirmation was tried with no PIN.
    if (operation_.failure()) return error();
    if (validated_ && pin_.isEmpty()) return texts().text("kitFillInField");
    return {};
}

void UnlockSheetViewModel::resetForOpening() {
    // Clears what belongs to one opening, so neither a typed PIN nor an old error carries over.
    // The unlock flow is left alone here; open() begins it again.
    pin_.clear();
    showPin_ = false;
    operation_.reset();
    validated_ = false;
    emit changed();
}

void UnlockSheetViewModel::open() {
    if (!port_ || !port_->holders().unlock) return;
    // The friction is read once, here. If the applied document changes later, the texts follow it
    // but the wait already begun does not restart.
    detached(begin(port_->holders().unlock, friction()), "A espera para pausar não começou");
}

// Static, with the controller passed by value: the coroutine frame then owns what it needs and
// does not depend on the sheet staying alive.
QCoro::Task<void> UnlockSheetViewModel::begin(std::shared_ptr<UnlockController> unlock, Friction friction) {
    // Holds the controller until the wait has begun.
    auto beginning = unlock->begin(friction);
    co_await beginning;
}

void UnlockSheetViewModel::confirm() { detached(confirmAsync(), "unlock sheet"); }

// Not a coroutine itself: the checks run at the call and the matching task is returned, an empty
// one when there is nothing to send. The button's condition is checked again, so a confirmation
// that arrives while busy or before the release does nothing.
QCoro::Task<void> UnlockSheetViewModel::confirmAsync() {
    auto nothing = []() -> QCoro::Task<void> { co_return; };
    if (!primaryEnabled() || !port_) return nothing();
    if (pinFriction()) {
        if (pin_.isEmpty()) {
            validated_ = true;
            emit changed();
            return nothing();
        }
        return confirmWith(PinProof{pin_});
    }
    // flow() cannot be null here: without a PIN, primaryEnabled() is true only for an existing
    // flow in the `ready` state.
    return confirmWith(FrictionProof{flow()->token});
}

QCoro::Task<void> UnlockSheetViewModel::confirmWith(UnlockProof proof) {
    // Holders and purpose are copied before the operation starts, so setting another port or
    // purpose meanwhile does not alter what was confirmed.
    const ProtectionHolders holders = port_->holders();
    const UnlockPurpose purpose = purpose_;
    // Remembers which opening asked, because the sheet can be reset for a new opening while the
    // operation still runs.
    const Opening asked = opening();
    auto confirming = operation_.run([holders, purpose, proof] { return runConfirm(holders, purpose, proof); }, {},
                                     [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(confirming);
    // On a failure the flow stays as it was: a ready token keeps "Pause now" enabled.
    if (outcome.succeeded()) emit closed(true);
}

QCoro::Task<void> UnlockSheetViewModel::runConfirm(ProtectionHolders holders, UnlockPurpose purpose,
                                                   UnlockProof proof) {
    if (purpose == UnlockPurpose::deviceAdmin) {
        auto removing = holders.protection->removeDeviceAdmin();
        co_await removing;
    } else {
        auto pausing = holders.protection->pause(proof);
        co_await pausing;
    }
    // The protection controller never throws, so its stored error has to be read after the await.
    // Rethrowing it makes the operation fail, which is where error() gets its text.
    if (const std::exception_ptr failure = holders.protection->error()) std::rethrow_exception(failure);
    // Reached only on success. Cancelling earlier would lose the token that a second try after a
    // failure needs.
    if (holders.unlock) holders.unlock->cancel();
}

void UnlockSheetViewModel::stay() {
    // Ignored while a confirmation runs, so the flow is not cancelled and the sheet not closed
    // under it.
    if (busy()) return;
    if (port_ && port_->holders().unlock) port_->holders().unlock->cancel();
    emit closed(false);
}

}  // namespace murvello
