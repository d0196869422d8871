/*
 * Drives the pairing wizard: the shown view is worked out from the port's link and the step last
 * chosen, and the main button starts whatever that view needs. The view itself is not stored, so a
 * change of the link can move the wizard without a button press. Operations go through the port as
 * detached coroutines; on success they set the next step or signal the end, and on failure they
 * leave the step alone and give the user a text. New actions are refused while busy() holds.
 */
#include "features/kid/kid_pairing_view_model.h"

#include <array>

#include "util/detached.h"
#include "features/kid/kid_attempt.h"
#include "features/permissions/permission_requests.h"
#include "l10n/l10n.h"

namespace murvello {

namespace {

// The order of the permission rows, fixed here and not taken from the status. A permission left
// out of this list gets no row, even when the status reports it.
constexpr std::array kPermissionOrder{
    EnforcementPermission::usageStats,   EnforcementPermission::notifications,
    EnforcementPermission::accessibility, EnforcementPermission::overlay,
    EnforcementPermission::vpn,          EnforcementPermission::deviceAdmin,
    EnforcementPermission::batteryOptimization, EnforcementPermission::windowsService,
};
// While the status is unknown, every essential permission counts as missing.
constexpr int kEssentialPermissions = 4;

// Gives translation keys, not texts, so the caller looks them up in the current language. There is
// no default label, which lets a compiler warn about a missing enum value; windowsService breaks
// out to the final return, which also covers every other path.
std::pair<const char*, const char*> permissionTexts(EnforcementPermission permission) {
    switch (permission) {
    case EnforcementPermission::accessibility: return {"kidPermAccessibilityTitle", "kidPermAccessibilityBody"};
    case EnforcementPermission::vpn: return {"kidPermVpnTitle", "kidPermVpnBody"};
    case EnforcementPermission::overlay: return {"kidPermOverlayTitle", "kidPermOverlayBody"};
    case EnforcementPermission::deviceAdmin: return {"kidPermDeviceAdminTitle", "kidPermDeviceAdminBody"};
    case EnforcementPermission::notifications: return {"kidPermNotificationsTitle", "kidPermNotificationsBody"};
    case EnforcementPermission::batteryOptimization: return {"kidPermBatteryTitle", "kidPermBatteryBody"};
    case EnforcementPermission::usageStats: return {"kidPermUsageTitle", "kidPermUsageBody"};
    case EnforcementPermission::windowsService: break;
    }
    return {"kidPermServiceTitle", "kidPermServiceBody"};
}

}  // namespace

KidPairingViewModel::KidPairingViewModel(QObject* parent) : QObject(parent) {
    // Every change is announced with changed(): the rows follow it first.
    connect(this, &KidPairingViewModel::changed, this, [this] {
        // Qt calls slots in the order they were connected. Connecting this one in the constructor
        // puts it ahead of the view's bindings, which would otherwise read old rows beside new
        // properties.
        permissionRows_.replace(permissionRowsNow());
        codeBoxes_.replace(codeBoxRows());
        summary_.replace(summaryRows());
    });
    // The rows hold translated text, so a language switch has to rebuild them too.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &KidPairingViewModel::changed);
}

// The old port is disconnected first, or its signals would go on refreshing this object. Null is
// allowed: the code view then shows with its button disabled.
void KidPairingViewModel::setPort(KidPairingPort* port) {
    if (port_ == port) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &KidPairingPort::changed, this, &KidPairingViewModel::changed);
    emit changed();
}

KidWizardStep KidPairingViewModel::step() const {
    return port_ ? kidWizardStepOf(port_->link(), chosen_) : KidWizardStep::code;
}

KidPairingViewModel::View KidPairingViewModel::view() const {
    // A link that waits for the PIN overrides the wizard's step, whatever was chosen, so the leave
    // view stays until the link's status changes.
    if (port_ && port_->link().status == KidLinkStatus::leftAwaitingPin) return View::Leave;
    switch (step()) {
    case KidWizardStep::code: return View::Code;
    case KidWizardStep::permissions: return View::Permissions;
    case KidWizardStep::profile: return View::Profile;
    case KidWizardStep::ready: break;
    }
    return View::Ready;
}

// Back from the code view means leaving for onboarding, which is closed while a parental rule set
// applies. The permission and leave views offer no way back.
bool KidPairingViewModel::canGoBack() const {
    const View shown = view();
    if (shown == View::Code) return !port_ || !port_->supervised();
    return shown == View::Profile || shown == View::Ready;
}

QString KidPairingViewModel::title() const {
    const View shown = view();
    if (shown == View::Leave) return texts().text("kidPairLeaveTitle");
    if (shown == View::Code) return texts().text("kidPairCodeTitle");
    if (shown == View::Permissions) return texts().text("kidPairPermTitle");
    if (shown == View::Profile) return texts().text("kidPairProfileTitle");
    return texts().text("kidPairReadyTitle");
}

QString KidPairingViewModel::body() const {
    const View shown = view();
    if (shown == View::Leave) return texts().text("kidPairLeaveBody");
    if (shown == View::Code) return texts().text("kidPairCodeBody");
    if (shown == View::Permissions) return texts().text("kidPairPermBody");
    if (shown == View::Profile) return texts().text("kidPairProfileBody");
    // Only the ready view gets this far, and without a port view() gives Code, so port_ is set
    // here. A missing profile or display name puts an empty name into the text.
    const auto& profile = port_->link().profile;
    return texts().format("kidPairReadyBody", {profile ? profile->displayName.value_or(QString()) : QString()});
}

QString KidPairingViewModel::buttonLabel() const {
    const View shown = view();
    if (shown == View::Leave) return texts().text("kidPairLeaveButton");
    if (shown == View::Code) return texts().text("kidPairConnect");
    if (shown == View::Permissions) return texts().text("kidPairPermButton");
    if (shown == View::Profile) return texts().text("kidPairProfileButton");
    return texts().text("kidPairReadyButton");
}

// primary() and the operations it starts repeat these conditions, so a call that does not come
// from the button is held to them as well.
bool KidPairingViewModel::buttonEnabled() const {
    if (busy() || !port_) return false;
    const View shown = view();
    if (shown == View::Code) return port_->configured();
    if (shown == View::Permissions) return missingPermissions() == 0;
    if (shown == View::Profile) return !name_.trimmed().isEmpty() && grade_.has_value();
    return true;
}

QString KidPairingViewModel::hint() const {
    const View shown = view();
    if (shown == View::Permissions) {
        const int missing = missingPermissions();
        return missing > 0 ? texts().plural("kidPairPermLeft", missing) : QString();
    }
    if (shown == View::Profile && (name_.trimmed().isEmpty() || !grade_)) {
        return texts().text("kidPairProfileHint");
    }
    return QString();
}

QString KidPairingViewModel::caption() const {
    const View shown = view();
    if (shown == View::Code) return texts().text("kidPairCodeCaption");
    if (shown == View::Permissions) return texts().text("kidPairPermCaption");
    if (shown == View::Profile) return texts().text("kidPairProfileCaption");
    if (shown == View::Ready) return texts().text("kidPairReadyCaption");
    return QString();
}

// Keeps the first six ASCII letters and digits and drops the rest: a pasted "ab-12 cd3" becomes
// "ab12cd". The case stays as typed.
void KidPairingViewModel::setCode(const QString& code) {
    QString kept;
    for (const QChar c : code) {
        if (kept.size() == 6) break;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) kept.append(c);
    }
    // While an error shows, an unchanged code still goes on, so any edit clears the error, even
    // one whose character was filtered out.
    if (kept == code_ && !pairingError_) return;
    code_ = kept;
    pairingError_.reset();
    emit changed();
}

std::vector<ValueRow> KidPairingViewModel::codeBoxRows() const {
    // The boxes show the normalized form; code_ keeps the characters as entered.
    const QString normalized = KidPairingService::normalizeCode(code_);
    std::vector<ValueRow> boxes;
    // Six rows come out whatever the length, with the keys 0 to 5. A normalized code of three
    // characters fills boxes 0 to 2 and leaves 3 to 5 empty.
    for (int i = 0; i < 6; ++i) {
        boxes.push_back({QString::number(i), QVariantMap{{QStringLiteral("text"), i < normalized.size()
                                                                                   ? QString(normalized.at(i))
                                                                                   : QString()}}});
    }
    return boxes;
}

QString KidPairingViewModel::leftNotice() const {
    if (!port_ || !port_->link().leftNotice) return QString();
    return texts().text(*port_->link().leftNotice == KidLeftNotice::device ? "kidPairLeftDevice"
                                                                         : "kidPairLeftComputer");
}

QString KidPairingViewModel::errorLine() const {
    // A backend that is not configured outranks a pairing error, since another attempt could not
    // succeed anyway.
    if (port_ && !port_->configured()) return texts().text("kidPairNotConfigured");
    return pairingError_ ? kidPairingErrorMessage(texts(), *pairingError_) : QString();
}

std::vector<ValueRow> KidPairingViewModel::permissionRowsNow() const {
    std::vector<ValueRow> rows;
    const auto status = port_ ? port_->permissions() : std::nullopt;
    // An unknown status gives no rows; permissionsState() tells whether that means loading or
    // failed.
    if (!status) return rows;
    for (const EnforcementPermission permission : kPermissionOrder) {
        const auto found = status->states.find(permission);
        // A permission the status does not mention is skipped like one that does not apply, so the
        // list holds only what this device reports.
        if (found == status->states.end() || found->second == PermissionState::notApplicable) continue;
        const bool granted = found->second == PermissionState::granted;
        const auto [title, body] = permissionTexts(permission);
        // The enum's number is the row's key and also the value that requestPermission(int) casts
        // back.
        rows.push_back({QString::number(static_cast<int>(permission)), QVariantMap{
            {QStringLiteral("permission"), static_cast<int>(permission)},
            {QStringLiteral("title"), texts().text(title)},
            {QStringLiteral("body"), texts().text(body)},
            {QStringLiteral("granted"), granted},
            {QStringLiteral("tappable"), permissionRowTappable(found->second, busy())},
            {QStringLiteral("value"), texts().text(granted ? "kidPairAllowed" : "kidPairNotAllowed")},
        }});
    }
    return rows;
}

KidPairingViewModel::PermissionsState KidPairingViewModel::permissionsState() const {
    // A status at hand wins over a failure, so the rows stay visible when a later read fails. A
    // missing port counts as loading.
    if (port_ && port_->permissions()) return PermissionsState::PermissionsReady;
    return port_ && port_->permissionsFailed() ? PermissionsState::PermissionsFailed : PermissionsState::PermissionsLoading;
}

void KidPairingViewModel::retryPermissions() {
    if (port_) port_->retryPermissions();
}

// Without a status this returns 4. That keeps primary() from leaving the permission step and lets
// hint() speak of four left until a real status arrives.
int KidPairingViewModel::missingPermissions() const {
    const auto status = port_ ? port_->permissions() : std::nullopt;
    return status ? static_cast<int>(status->missingEssential().size()) : kEssentialPermissions;
}

QString KidPairingViewModel::handOffNotice() const {
    return handOffError_ ? texts().text("kidPairHandOff") : QString();
}

void KidPairingViewModel::setName(const QString& name) {
    // The cut comes before the comparison, so typing past 40 characters emits nothing. Outer
    // spaces are kept here and trimmed when the profile is saved.
    const QString kept = name.left(40);
    if (kept == name_) return;
    name_ = kept;
    emit changed();
}

void KidPairingViewModel::setGrade(int grade) {
    // A grade outside 1 to 9 is ignored, not clamped: after 3, a call with 10 leaves 3 in place.
    if (grade < 1 || grade > 9 || grade_ == grade) return;
    grade_ = grade;
    emit changed();
}

std::vector<ValueRow> KidPairingViewModel::summaryRows() const {
    const auto line = [](const char* key, const QString& text) {
        return ValueRow{QString::fromLatin1(key), QVariantMap{{QStringLiteral("text"), text}}};
    };
    std::vector<ValueRow> lines{line("first", texts().text("kidPairSummary1")),
                                line("second", texts().text("kidPairSummary2"))};
    // The grade comes from the link's profile, not from grade_, so the summary shows what was
    // stored. Without one there are three lines instead of four, and the named key keeps "last"
    // the same row in both cases.
    const std::optional<KidProfile> profile = port_ ? port_->link().profile : std::nullopt;
    if (profile && profile->grade) {
        lines.push_back(line("grade", texts().format("kidPairSummaryGrade", {QString::number(*profile->grade)})));
    }
    lines.push_back(line("last", texts().text("kidPairSummaryLast")));
    return lines;
}

// Keeps digits only, so "12 a4" becomes "124". No length is enforced; the answer to leaveWithPin()
// decides whether the PIN is right.
void KidPairingViewModel::setPin(const QString& pin) {
    QString digits;
    for (const QChar c : pin) {
        if (c.isDigit()) digits.append(c);
    }
    if (digits == pin_) return;
    pin_ = digits;
    emit changed();
}

// Returns at once: the coroutines report later through signals. The permission view is the one
// case without an operation, as it only moves the chosen step on.
void KidPairingViewModel::primary() {
    if (busy() || !port_) return;
    const View shown = view();
    if (shown == View::Leave) {
        detached(leaveAsync(), "kid pairing");
    } else if (shown == View::Code) {
        if (port_->configured()) detached(connectAsync(), "kid pairing");
    } else if (shown == View::Permissions) {
        if (missingPermissions() != 0) return;
        chosen_ = KidWizardStep::profile;
        emit changed();
    } else if (shown == View::Profile) {
        detached(saveProfileAsync(), "kid pairing");
    } else {
        detached(startAsync(), "kid pairing");
    }
}

// Changes the chosen step only; nothing already stored is undone. Ready goes to profile and
// profile to permissions, where the way back ends because the pairing before it has been made.
void KidPairingViewModel::back() {
    if (busy()) return;
    const KidWizardStep now = step();
    if (now == KidWizardStep::code) {
        if (canGoBack()) emit leaveToOnboarding();
        return;
    }
    if (now == KidWizardStep::ready) chosen_ = KidWizardStep::profile;
    else if (now == KidWizardStep::profile) chosen_ = KidWizardStep::permissions;
    else return;
    emit changed();
}

// The number must be that of an EnforcementPermission, as the permission rows supply it.
void KidPairingViewModel::requestPermission(int permission) {
    detached(requestPermissionAsync(static_cast<EnforcementPermission>(permission)), "kid pairing");
}

// Storing the pairing or starting the token sync can raise after the backend
// said yes: busy still clears, or every later action would be refused.
QCoro::Task<void> KidPairingViewModel::connectAsync() {
    if (busy() || !port_) co_return;
    QPointer<KidPairingPort> port(port_);
    // Drops the error of an earlier attempt, so that the outcome below alone decides whether one
    // shows.
    pairingError_.reset();
    // The code is captured by value, so typing during the wait does not alter the attempt.
    auto pairing = operation_.run([port, code = code_] { return kidAttempt(port->pair(code), "kid pairing"); });
    const auto outcome = co_await std::move(pairing);
    // An outcome that is not to be shown ends the coroutine before it touches a member.
    if (!outcome.shown) co_return;
    // There are two layers of optional here: the operation may give no value, and the attempt
    // inside it no result. Both collapse to none and become the unknown error.
    const std::optional<KidPairingResult> result = outcome.value.value_or(std::nullopt);
    if (!result) {
        pairingError_ = KidPairingError::unknown;
    } else if (const auto* paired = std::get_if<KidPaired>(&*result)) {
        // A native error does not undo the pairing: the wizard still moves on to the permissions,
        // and handOffNotice() shows the problem there. A pairing without one clears an older
        // notice.
        handOffError_ = paired->nativeError;
        chosen_ = KidWizardStep::permissions;
    } else {
        pairingError_ = std::get<KidPairingFailed>(*result).error;
    }
    emit changed();
}

QCoro::Task<void> KidPairingViewModel::saveProfileAsync() {
    const QString trimmed = name_.trimmed();
    if (busy() || !port_ || trimmed.isEmpty() || !grade_) co_return;
    QPointer<KidPairingPort> port(port_);
    // The trimmed name and the grade are copied into the attempt, so edits made during the wait do
    // not reach this save.
    auto saving = operation_.run(
        [port, trimmed, grade = *grade_] { return kidAttempt(port->saveDetails(trimmed, grade), "kid profile"); });
    const auto outcome = co_await std::move(saving);
    if (!outcome.shown) co_return;
    // No value counts as not saved. The chosen step then stays, and the name and grade remain in
    // place for another try.
    const bool saved = outcome.value.value_or(false);
    if (saved) {
        chosen_ = KidWizardStep::ready;
        emit changed();
    } else {
        emit message(texts().text("kidPairUnknown"));
    }
}

QCoro::Task<void> KidPairingViewModel::startAsync() {
    if (busy() || !port_) co_return;
    QPointer<KidPairingPort> port(port_);
    auto marking = operation_.run([port] { return kidAttempt(port->markSetupDone(), "kid setup"); });
    const auto outcome = co_await std::move(marking);
    if (!outcome.shown) co_return;
    // The wizard ends only once the setup mark is stored. After a failure the ready view remains,
    // and the button can be pressed again.
    if (outcome.value.value_or(false)) emit finished();
    else emit message(texts().text("kidPairUnknown"));
}

QCoro::Task<void> KidPairingViewModel::leaveAsync() {
    if (busy() || !port_) co_return;
    QPointer<KidPairingPort> port(port_);
    leaveError_.clear();
    auto leaving = operation_.run([port, pin = pin_] { return kidAttempt(port->leaveWithPin(pin), "kid leave"); });
    const auto outcome = co_await std::move(leaving);
    if (!outcome.shown) co_return;
    // Unwraps the same two layers as connectAsync(); a gap in either one counts as failed.
    switch (outcome.value.value_or(std::nullopt).value_or(KidLeaveResult::failed)) {
    case KidLeaveResult::left:
        // Only a completed leave clears the PIN and the chosen step. A step kept from the old
        // pairing could steer the next one, while after a wrong PIN or a failure the digits stay
        // so that they can be corrected.
        pin_.clear();
        chosen_.reset();
        break;
    case KidLeaveResult::wrongPin: leaveError_ = texts().text("kidWrongPin"); break;
    case KidLeaveResult::failed: leaveError_ = texts().text("kidPairLeaveFailed"); break;
    }
    emit changed();
}

QCoro::Task<void> KidPairingViewModel::requestPermissionAsync(EnforcementPermission permission) {
    if (busy() || !port_) co_return;
    // This request does not go through operation_, so it needs its own guard: the view model may
    // be destroyed before the user has answered.
    QPointer<KidPairingViewModel> self(this);
    QPointer<KidPairingPort> port(port_);
    try {
        auto asking = port->requestPermission(permission);
        co_await std::move(asking);
    } catch (const EnforcementException& error) {
        if (self) emit self->message(texts().format("kidPairPermFailed", {error.message()}));
    }
}

}  // namespace murvello
