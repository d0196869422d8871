/*
 * Runs the guardian's area: a PIN check, a timed unblock of one application, a change of grade and
 * a pause. enter(), unblock() and saveGrade() start detached coroutines that share operation_, and
 * each gives up at once while another is busy. The PIN that opened the area is kept in pin_,
 * because the unblock sends it to the adapter again. The pause goes another way: pause() asks the
 * screen for a sheet, and unlockSheetClosed() carries on from its answer. Failures of the PIN
 * check land in error_, while the results of the other actions go out through message().
 */
#include "features/kid/kid_guardian_view_model.h"

#include "app_version.h"
#include "core/contracts/ack_error.h"
#include "core/kid/token_sync_service.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "util/detached.h"
#include "features/kid/kid_attempt.h"
#include "core/holders/enforcement_holders.h"
#include "features/protection/enforcement_texts.h"
#include "l10n/l10n.h"

namespace murvello {

KidGuardianPort::KidGuardianPort(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    // The link is optional; when present, its changes are passed on because grade() reads the
    // profile from it.
    if (parts_.link) connect(parts_.link.get(), &KidLinkController::changed, this, &KidGuardianPort::changed);
}

std::optional<int> KidGuardianPort::grade() const {
    // Empty in three cases: no link, no profile, or a profile without a grade.
    return parts_.link && parts_.link->profile() ? parts_.link->profile()->grade : std::nullopt;
}

QString kidGuardianErrorText(const QString& code, const QString& message) {
    if (code == QLatin1String("proof_invalid")) return texts().text("kidGuardianWrongPin");
    // The service words its lock-out in Portuguese: shown from its code (with
    // the wait it names), the raw text logged.
    if (code == QLatin1String("unlock_not_ready")) return enforcementErrorText(EnforcementException(code, message));
    // Both codes mean there is no PIN to compare with, so they share one text.
    if (code == QLatin1String("proof_required") || code == QLatin1String("pin_not_set")) {
        return texts().text("kidGuardianNoPin");
    }
    if (code == QLatin1String("unsupported")) return texts().text("kidGuardianUnsupported");
    // Codes not listed above end here too, so an unknown one still gets a readable text and its
    // raw message is not shown.
    return texts().text("kidGuardianCheckFailed");
}

KidGuardianViewModel::KidGuardianViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidGuardianViewModel::changed);
}

void KidGuardianViewModel::setPort(KidGuardianPort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    // The port's signal is forwarded as it is: the texts and grades are worked out on each read,
    // so there is nothing to refresh first.
    if (port_) connect(port_, &KidGuardianPort::changed, this, &KidGuardianViewModel::changed);
    emit changed();
}

void KidGuardianViewModel::setApp(const QString& app) {
    if (app == app_) return;
    app_ = app;
    emit changed();
}

void KidGuardianViewModel::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    emit changed();
}

void KidGuardianViewModel::setSite(const QString& site) {
    if (site == site_) return;
    site_ = site;
    emit changed();
}

QString KidGuardianViewModel::noAppText() const {
    // A block that came from a site gets a text naming it; the general text is left for when
    // neither app nor site is known.
    if (!site_.isEmpty()) return texts().format("kidGuardianSite", {site_});
    return texts().text("kidGuardianNoApp");
}

void KidGuardianViewModel::setPin(const QString& pin) {
    // The PIN is ASCII digits: other digits and blanks never reach the check.
    QString kept;
    for (const QChar c : pin) {
        // Compared by range and not with isDigit(), which also accepts digits of other scripts.
        // Typing "12 3a" leaves "123".
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) kept.append(c);
    }
    if (kept == pin_) return;
    pin_ = kept;
    emit changed();
}

QString KidGuardianViewModel::unblockText() const {
    // The label is the readable name; without one the application's identifier fills the text.
    return texts().format("kidGuardianUnblockBody", {label_.isEmpty() ? app_ : label_});
}

QString KidGuardianViewModel::todayGrade() const {
    const auto grade = port_ ? port_->grade() : std::nullopt;
    return grade ? texts().format("kidGuardianToday", {QString::number(*grade)}) : QString();
}

int KidGuardianViewModel::shownGrade() const {
    // The guardian's own choice hides the profile's grade until the screen goes; with neither, 0
    // means that no grade is known.
    if (selected_) return *selected_;
    return port_ ? port_->grade().value_or(0) : 0;
}

bool KidGuardianViewModel::canSaveGrade() const {
    const int shown = shownGrade();
    // An empty grade differs from any number, so a first grade can be saved. With grade 4 stored,
    // choosing 4 leaves saving off and choosing 5 turns it on.
    return !busy() && shown > 0 && (!port_ || port_->grade() != shown);
}

QString KidGuardianViewModel::versionText() const {
    return texts().format("kidGuardianVersion",
                          {QString::fromUtf8(kAppVersionName), QString::fromUtf8(kAppBuildNumber)});
}

void KidGuardianViewModel::enter() { detached(enterAsync(), "kid guardian area"); }
void KidGuardianViewModel::unblock(int minutes) { detached(unblockAsync(minutes), "kid guardian area"); }
void KidGuardianViewModel::saveGrade() { detached(saveGradeAsync(), "kid guardian area"); }

// The pause runs through its own sheet and never sets busy.
void KidGuardianViewModel::pause() {
    // Needs an unlocked area and no running operation, so the sheet cannot open over a PIN check
    // or a save.
    if (busy() || !unlocked_) return;
    emit openUnlockSheet();
}

void KidGuardianViewModel::unlockSheetClosed(bool paused) {
    // A sheet closed without pausing changes nothing, so no message follows.
    if (paused) detached(pausedAsync(), "kid guardian area");
}

void KidGuardianViewModel::selectGrade(int grade) {
    // Values outside 1 to 9 are dropped without a signal, so selected_ is either empty or a grade
    // that can be saved.
    if (grade < 1 || grade > 9) return;
    selected_ = grade;
    emit changed();
}

namespace kid_guardian_view_model {

QString checkFailureText(std::exception_ptr failure) {
    try {
        // Rethrowing is the way to get the type back out of the pointer. It must hold an
        // exception: rethrowing a null one is undefined, so callers come here only when the
        // outcome has no value.
        std::rethrow_exception(failure);
    } catch (const EnforcementException& error) {
        return kidGuardianErrorText(error.code(), error.message());
    } catch (...) {
        return texts().text("kidGuardianCheckFailed");
    }
}

QString unblockFailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EnforcementException& error) {
        // Only this code gets a text of its own here; the others read the same as in the PIN
        // check.
        return error.code() == QLatin1String("unsupported") ? texts().text("kidGuardianUnblockUnsupported")
                                                            : kidGuardianErrorText(error.code(), error.message());
    } catch (...) {
        return texts().text("kidGuardianUnblockFailed");
    }
}

QString unblockedText(const std::optional<AckError>& refusal, int minutes) {
    // No refusal means that the grant was made, so 15 minutes gives the success text with 15 in
    // it.
    if (!refusal) return texts().format("kidGuardianUnblocked", {QString::number(minutes)});
    if (*refusal == AckError::noParentalSet) return texts().text("kidGuardianNoRules");
    if (*refusal == AckError::invalidParams) return texts().text("kidGuardianNotUnblockable");
    return texts().text("kidGuardianUnblockFailed");
}

}  // namespace kid_guardian_view_model

QCoro::Task<void> KidGuardianViewModel::enterAsync() {
    const QString pin = pin_.trimmed();
    if (pin.isEmpty() || busy() || !port_) co_return;
    // The coroutine holds its own share of the adapter, so the call can finish even if the port
    // goes away while it waits.
    const auto adapter = port_->adapterPtr();
    error_.clear();
    auto checking = operation_.run([adapter, pin] { return adapter->verifyParentalPin(pin); });
    const auto outcome = co_await std::move(checking);
    // Returns before touching a member: past the wait, this object is used only when the outcome
    // is still to be shown.
    if (!outcome.shown) co_return;
    // Three results: true unlocks, a value that is false means a wrong PIN, and no value at all
    // means the check itself failed. The second test asks only whether a value exists.
    if (outcome.value == true) unlocked_ = true;
    else if (outcome.value) error_ = texts().text("kidGuardianWrongPin");
    else error_ = kid_guardian_view_model::checkFailureText(outcome.failure);
    emit changed();
}

// The adapter of this computer cannot grant by PIN: its refusal is said
// plainly instead of the PIN-check text the guardian just got past.
QCoro::Task<void> KidGuardianViewModel::unblockAsync(int minutes) {
    if (app_.isEmpty() || busy() || !port_) co_return;
    const auto adapter = port_->adapterPtr();
    AppGrantTarget target;
    target.platform = port_->windows() ? QStringLiteral("windows") : QStringLiteral("android");
    target.identifier = app_;
    if (!label_.isEmpty()) target.label = label_;
    const QString pin = pin_.trimmed();
    // The PIN, target and minutes are captured by value, so edits made on the screen during the
    // wait do not alter the grant being asked for.
    auto granting = operation_.run([adapter, pin, target, minutes] { return adapter->grantByPin(pin, target, minutes); });
    const auto outcome = co_await std::move(granting);
    if (!outcome.shown) co_return;
    // Two layers: the outer value says that the call returned, the inner one holds the refusal if
    // the adapter gave one. A call that threw has no outer value and takes its text from the
    // exception.
    emit message(outcome.value ? kid_guardian_view_model::unblockedText(*outcome.value, minutes)
                               : kid_guardian_view_model::unblockFailureText(outcome.failure));
}

QCoro::Task<void> KidGuardianViewModel::saveGradeAsync() {
    if (!selected_ || busy() || !port_) co_return;
    const auto store = port_->store();
    // Copied because selectGrade() works during a save too; the message then names the grade that
    // was written, not a later choice.
    const int grade = *selected_;
    auto saving = operation_.run([store, grade] { return kidAttempt(store->saveGrade(grade), "kid grade"); });
    const auto outcome = co_await std::move(saving);
    // Both layers must agree: the operation ran to its end and kidAttempt reported true.
    if (outcome.succeeded() && *outcome.value) emit message(texts().format("kidGuardianGradeSaved", {QString::number(grade)}));
}

// The sheet has already paused protection; on the computer the token sync
// must also stop pulling rule sets for the hour, or the next pull would bring
// them straight back.
QCoro::Task<void> KidGuardianViewModel::pausedAsync() {
    // This wait does not go through operation_, so the coroutine needs its own guard against the
    // screen closing in the meantime.
    QPointer<KidGuardianViewModel> self(this);
    // The mark is started only on Windows and only when a starter was supplied; otherwise the
    // message follows directly.
    if (port_ && port_->windows() && port_->startPauseMark()) {
        // Protection is paused all the same on a failure; only the hour without pulls is lost.
        auto starting = kidAttempt(port_->startPauseMark()(), "kid pause mark");
        co_await std::move(starting);
    }
    if (!self) co_return;
    emit message(texts().text("kidGuardianPaused"));
}

}  // namespace murvello
