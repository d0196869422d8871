/*
 * Drives a PIN form: it saves or hashes a PIN through the port, counts wrong PINs and locks the
 * form for a time. saveAsync() picks obtainHash() or setPin() by mode and runs it in operation_; a
 * proof_invalid failure goes on to registerWrongPin(), and other failures become saveMessage_. The
 * lock lives in lockedUntil_ and, through the port, in a stored setting that loadLock() reads when
 * a port is set. While it lasts, ticker_ emits changed about once a second so that the countdown
 * is read again.
 */
#include "features/pin/pin_screen_view_model.h"

#include <QDebug>

#include <chrono>

#include "util/detached.h"
#include "core/contracts/enforcement_models.h"
#include "features/protection/enforcement_texts.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

constexpr int kAttempts = 3;
constexpr int kLockSeconds = 300;

// Enforcement errors get their own text, other standard exceptions their what(), and anything else
// an empty string.
QString textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EnforcementException& e) {
        return enforcementErrorText(e);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QString();
}

}  // namespace

int pinLockMinutesLeft(const QDateTime& now, const QDateTime& lockedUntil) {
    const qint64 seconds = now.secsTo(lockedUntil);
    // Adding 59 before the division rounds up: 300 seconds give 5 minutes, 61 give 2 and 1 gives
    // 1.
    return seconds > 0 ? static_cast<int>((seconds + 59) / 60) : 0;
}

QString pinLockText(const QDateTime& instant) { return instant.toUTC().toString(Qt::ISODateWithMs); }

std::optional<QDateTime> parsePinLock(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    // Also accepts text without milliseconds when the first format fails.
    if (!parsed.isValid()) parsed = QDateTime::fromString(*text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

PinScreenViewModel::PinScreenViewModel(QObject* parent) : QObject(parent) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &PinScreenViewModel::tick);
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &PinScreenViewModel::changed);
}

void PinScreenViewModel::setPort(PinPort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, &PinPort::accountChanged, this, &PinScreenViewModel::changed);
    port_ = port;
    if (port_) connect(port_, &PinPort::accountChanged, this, &PinScreenViewModel::changed);
    emit changed();
    if (port_) detached(loadLock(), "pin screen");
}

void PinScreenViewModel::retryAccount() {
    if (port_) port_->retryAccount();
}

void PinScreenViewModel::setRequireCurrent(bool value) {
    if (requireCurrent_ == value) return;
    requireCurrent_ = value;
    emit changed();
}

void PinScreenViewModel::setHashOnly(bool value) {
    if (hashOnly_ == value) return;
    hashOnly_ = value;
    emit changed();
}

QString PinScreenViewModel::title() const {
    if (confirmOnly()) return texts().text("pinTitleConfirm");
    return texts().text(requireCurrent_ ? "pinTitleChange" : "pinTitleSet");
}

QString PinScreenViewModel::intro() const { return texts().text(confirmOnly() ? "pinIntroConfirm" : "pinIntro"); }

QString PinScreenViewModel::buttonLabel() const {
    if (confirmOnly()) return texts().text("pinButtonConfirm");
    return texts().text(requireCurrent_ ? "pinButtonChange" : "pinButtonSet");
}

bool PinScreenViewModel::locked() const { return lockedUntil_ && port_ && *lockedUntil_ > port_->now(); }

int PinScreenViewModel::minutesLeft() const {
    return lockedUntil_ && port_ ? pinLockMinutesLeft(port_->now(), *lockedUntil_) : 0;
}

QString PinScreenViewModel::lockBody() const {
    return texts().format("pinLockBody", {QString::number(minutesLeft())});
}

QString PinScreenViewModel::countdown() const {
    if (!lockedUntil_ || !port_) return QString();
    const qint64 ms = port_->now().msecsTo(*lockedUntil_);
    return ui::formatCountdown(std::chrono::milliseconds(ms));
}

void PinScreenViewModel::setLock(const QDateTime& until) {
    lockedUntil_ = until;
    ticker_.start();
    emit changed();
}

void PinScreenViewModel::tick() {
    // Judged by the port's clock, not by counting beats, so a late or missed beat does not
    // lengthen the lock. The signal also goes out on the last beat, which lets the form show
    // itself unlocked.
    if (!locked()) {
        ticker_.stop();
        lockedUntil_.reset();
    }
    emit changed();
}

QCoro::Task<void> PinScreenViewModel::loadLock() {
    QPointer<PinScreenViewModel> self(this);
    QPointer<PinPort> port = port_;
    if (!port) co_return;
    auto reading = port->lockSetting();
    const auto stored = parsePinLock(co_await reading);
    // Both the view model and the port may have been destroyed while the setting was read.
    if (!self || !port) co_return;
    // A lock that has already passed is ignored, and the ticker is not started for it.
    if (stored && *stored > port->now()) setLock(*stored);
}

QCoro::Task<void> PinScreenViewModel::registerWrongPin() {
    QPointer<PinScreenViewModel> self(this);
    QPointer<PinPort> port = port_;
    ++wrongCount_;
    // Wrong PINs one and two only raise the count; the third resets it to 0 and locks for 300
    // seconds from the port's time.
    if (wrongCount_ < kAttempts || !port) co_return;
    wrongCount_ = 0;
    const QDateTime until = port->now().toUTC().addSecs(kLockSeconds);
    auto writing = port->putLockSetting(pinLockText(until));
    // The lock is stored before it is shown: if the write throws, setLock() is not reached and
    // saveAsync() reports the failure.
    co_await writing;
    if (self) setLock(until);
}

QCoro::Task<QString> PinScreenViewModel::obtainHash(QString newPin, std::optional<QString> currentPin) {
    QPointer<PinPort> port = port_;
    // Hashing alone proves nothing: a current PIN that is asked for is
    // checked by the service first, and a wrong one counts as one.
    if (currentPin) {
        auto checking = port->verifyParentalPin(*currentPin);
        // The thrown code is the one saveAsync() recognises as a wrong PIN, so this check counts
        // towards the lock just like a refusal from the service.
        if (!co_await checking)
            throw EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("PIN incorreto"));
    }
    bool unsupported = false;
    try {
        auto hashing = port->parentalPinHash(newPin);
        const QString hash = co_await hashing;
        co_return hash;
    } catch (const EnforcementException& error) {
        // Only an unsupported answer leads to the fallback below; any other enforcement failure is
        // passed on unchanged.
        if (error.code() != QStringLiteral("unsupported")) throw;
        unsupported = true;
    }
    // An older service hashes only by keeping the PIN: this computer's PIN changes.
    (void)unsupported;
    auto setting = port->setParentalPin(newPin, requireCurrent_ ? currentPin : std::nullopt);
    const QString hash = co_await setting;
    co_return hash;
}

void PinScreenViewModel::save(const QString& newPin, const QString& currentPin) {
    detached(saveAsync(newPin, currentPin), "pin screen");
}

QCoro::Task<void> PinScreenViewModel::saveAsync(QString newPin, QString currentPin) {
    QPointer<PinPort> port = port_;
    // locked() is tested here as well as in saveEnabled(), so a save that arrives during the lock
    // does not reach the service.
    if (!port || busy() || locked()) co_return;
    saveMessage_.reset();
    const std::optional<QString> current =
        requireCurrent_ ? std::optional<QString>(currentPin) : std::optional<QString>();
    auto saving = operation_.run([this, port, newPin, currentPin, current] {
        if (confirmOnly()) return obtainHash(currentPin, current);  // the set carries the PIN just checked
        if (hashOnly_) return obtainHash(newPin, current);
        return setPin(port, newPin, current);
    });
    const auto outcome = co_await std::move(saving);
    if (!outcome.shown) co_return;
    if (!outcome.failure) {
        if (!hashOnly_) emit message(texts().text("pinUpdated"));
        // Only hash-only mode hands the hash out; after setPin() it is already stored in the own
        // rule set.
        emit closed(hashOnly_ ? *outcome.value : QString());
        co_return;
    }
    bool wrongPin = false;
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const EnforcementException& error) {
        wrongPin = error.code() == QStringLiteral("proof_invalid");
    } catch (...) {
    }
    if (!wrongPin) {
        saveMessage_ = texts().format("pinSaveFailure", {textOf(outcome.failure)});
        emit changed();
        co_return;
    }
    // Counting may write the lock setting, so it runs as an operation too and its failure is
    // reported like that of a save.
    auto registering = operation_.run([this] { return registerWrongPin(); });
    const auto written = co_await std::move(registering);
    if (!written.shown) co_return;
    // After the first wrong PIN wrongCount_ is 1 and the message is given 2, after the second it
    // is given 1; once the form is locked, the message is cleared.
    if (written.failure) saveMessage_ = texts().format("pinSaveFailure", {textOf(written.failure)});
    else if (locked()) saveMessage_.reset();
    else saveMessage_ = texts().plural("pinWrong", kAttempts - wrongCount_);
    emit changed();
}

// The own set first: the service's PIN is left alone when its verifier could
// not be kept.
QCoro::Task<QString> PinScreenViewModel::setPin(QPointer<PinPort> port, QString newPin, std::optional<QString> current) {
    auto waiting = port->waitForOwnRuleSet();
    co_await waiting;
    // An empty current PIN is sent as none rather than as a proof that is an empty string.
    auto setting = port->setParentalPin(newPin, current && !current->isEmpty() ? current : std::nullopt);
    const QString hash = co_await setting;
    const auto account = port->account();
    auto storing = port->storeParentalPinHash(hash, account ? account->id : QString());
    co_await storing;
    co_return hash;
}

void PinScreenViewModel::recover() { detached(recoverAsync(), "pin screen"); }

QCoro::Task<void> PinScreenViewModel::recoverAsync() {
    QPointer<PinPort> port = port_;
    // A lock does not stop recovery: unlike saveAsync(), this does not test locked().
    if (!port || busy()) co_return;
    const auto account = port->account();
    const QString email = account ? account->email : QString();
    // An account without an email is treated like no account: there is no address to send to.
    if (email.isEmpty()) {
        recoveryMessage_ = texts().text("pinRecoveryNoAccount");
        emit changed();
        co_return;
    }
    recoveryMessage_.reset();
    auto sending = operation_.run([port, email] { return port->sendPasswordReset(email); });
    const auto outcome = co_await std::move(sending);
    if (!outcome.shown) co_return;
    recoveryMessage_ = outcome.failure ? texts().format("pinRecoveryFailed", {textOf(outcome.failure)})
                                       : texts().format("pinRecoverySent", {email});
    emit changed();
}

}  // namespace murvello
