/*
 * Backs the settings pages with four view models: friction choice, protection rows, the settings
 * page itself with sign-out, and account deletion, plus a fifth for the suggestion sheet. Each is
 * given its source through a setter, listens for changes or for the interface language, and emits
 * changed so that bindings read the getters again; most texts are built on read by the settings
 * namespace's functions. User actions start coroutines through detached, and writes go through
 * operation_, whose outcome decides what is reported. Sign-out and deletion pass the exit guard
 * first, then ask a question, and act only on the confirming call.
 */
#include "features/settings/settings_view_models.h"

#include <QDebug>

#include <exception>

#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "features/protection/enforcement_texts.h"
#include "core/holders/enforcement_holders.h"
#include "features/permissions/permission_requests.h"
#include "features/settings/settings_presentation.h"
#include "l10n/l10n.h"
#include "features/presentation/enforcement_presentation.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// Neutral leaves the switch by break, so the last return is also the answer for a value outside
// the enumeration.
QString toneName(ui::StatusTone tone) {
    switch (tone) {
    case ui::StatusTone::positive: return QStringLiteral("positive");
    case ui::StatusTone::caution: return QStringLiteral("caution");
    case ui::StatusTone::critical: return QStringLiteral("critical");
    case ui::StatusTone::brand: return QStringLiteral("brand");
    case ui::StatusTone::neutral: break;
    }
    return QStringLiteral("neutral");
}

// Builds the common shape of a protection row. Without a detail the text is empty, the tone
// neutral and the label just the title; visible starts as true, and adminRow overwrites it.
QVariantMap row(const QString& title, const std::optional<settings::RowDetail>& detail, bool tappable) {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("detail"), detail ? detail->text : QString()},
            {QStringLiteral("tone"), detail ? toneName(detail->tone) : QStringLiteral("neutral")},
            {QStringLiteral("label"), settings::rowLabel(texts(), title, detail)},
            {QStringLiteral("tappable"), tappable},
            {QStringLiteral("visible"), true}};
}

FrictionSectionModel::FrictionKind frictionKindOf(FrictionType type) {
    using Kind = FrictionSectionModel::FrictionKind;
    switch (type) {
    case FrictionType::delay: return Kind::Delay;
    case FrictionType::pin: return Kind::Pin;
    case FrictionType::none: break;
    }
    return Kind::NoFriction;
}

QString stateName(PermissionState state) {
    switch (state) {
    case PermissionState::granted: return QStringLiteral("granted");
    case PermissionState::denied: return QStringLiteral("denied");
    case PermissionState::permanentlyDenied: return QStringLiteral("permanentlyDenied");
    case PermissionState::notApplicable: break;
    }
    return QStringLiteral("notApplicable");
}

// Compares with toName instead of repeating the spellings, so both directions stay in step. An
// unknown name gives none, which callers ignore.
std::optional<DeviceRole> roleFromName(const QString& name) {
    for (DeviceRole role : {DeviceRole::own, DeviceRole::resp, DeviceRole::kid}) {
        if (toName(role) == name) return role;
    }
    return std::nullopt;
}

// Works as roleFromName does, for the theme's three modes.
std::optional<ThemeMode> themeFromName(const QString& name) {
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (toName(mode) == name) return mode;
    }
    return std::nullopt;
}


}  // namespace

// --- FrictionSectionModel ----------------------------------------------------------

FrictionSectionModel::FrictionSectionModel(QObject* parent)
    : QObject(parent),
      choices_(new ValueRowsModel({QStringLiteral("label"), QStringLiteral("seconds"), QStringLiteral("selected")},
                                  QStringLiteral("seconds"), this)) {
    // The rows store finished labels, so a language change has to rebuild them; emitting changed
    // alone would leave the old texts.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &FrictionSectionModel::refresh);
    // Fills the list before a controller arrives: with no document the delay is 30 seconds, so the
    // first row is selected.
    refresh();
}

QObject* FrictionSectionModel::controller() const { return controller_; }

// An object of another type casts to null and is treated as no controller.
void FrictionSectionModel::setController(QObject* controller) {
    auto* typed = qobject_cast<RuleSetController*>(controller);
    if (typed == controller_) return;
    // Without this the previous controller would go on refreshing the model after being replaced.
    disconnect(connection_);
    controller_ = typed;
    if (typed) connection_ = connect(typed, &RuleSetController::stateChanged, this, &FrictionSectionModel::refresh);
    refresh();
}

// A row is selected only on an exact match: a delay of 300 marks the third row, and one of 45
// marks none. The mark follows the stored seconds even when the friction type is not a delay.
void FrictionSectionModel::refresh() {
    QVariantList rows;
    const int current = seconds();
    for (std::int64_t choice : settings::kDelayChoices) {
        rows.append(QVariantMap{{QStringLiteral("label"), ui::formatFrictionDuration(texts(), choice)},
                                {QStringLiteral("seconds"), int(choice)},
                                {QStringLiteral("selected"), choice == current}});
    }
    // The rows are replaced before changed is emitted, so a reader reacting to the signal finds
    // both in the same state.
    choices_->replace(rows);
    emit changed();
}

bool FrictionSectionModel::ready() const { return controller_ && controller_->hasDocument(); }

// Without a controller or a document the set counts as not parental.
bool FrictionSectionModel::parental() const {
    return settings::frictionChoiceOf(controller_ ? controller_->document() : std::nullopt).parental;
}

FrictionSectionModel::FrictionKind FrictionSectionModel::selectedType() const {
    return frictionKindOf(settings::frictionChoiceOf(controller_ ? controller_->document() : std::nullopt).effective);
}

int FrictionSectionModel::seconds() const {
    return int(settings::frictionChoiceOf(controller_ ? controller_->document() : std::nullopt).seconds);
}

QString FrictionSectionModel::delayTitle() const {
    return texts().format("settingsFrictionDelayTitle", {ui::formatFrictionDuration(texts(), seconds())});
}

QString FrictionSectionModel::delaySemantics() const {
    return delayTitle() + QStringLiteral(". ") + texts().text("settingsFrictionDelaySubtitle");
}

QString FrictionSectionModel::hint() const {
    return settings::frictionHint(
        texts(), settings::frictionChoiceOf(controller_ ? controller_->document() : std::nullopt).effective);
}

// Keeps the seconds now in force: a set at 300 stays at 300. Choosing none or the PIN stores no
// seconds, so a delay chosen after either starts again at 30.
void FrictionSectionModel::chooseDelay() { detached(apply(Friction{FrictionType::delay, seconds()}), "settings"); }
void FrictionSectionModel::chooseDelaySeconds(int seconds) {
    detached(apply(Friction{FrictionType::delay, seconds}), "settings");
}
void FrictionSectionModel::chooseNone() { detached(apply(Friction{FrictionType::none, std::nullopt}), "settings"); }
void FrictionSectionModel::choosePin() { detached(apply(Friction{FrictionType::pin, std::nullopt}), "settings"); }

// Writes the friction and reports the result as a message. The friction is taken by value because
// the coroutine outlives the call that started it.
QCoro::Task<void> FrictionSectionModel::apply(Friction friction) {
    if (!controlsEnabled()) co_return;
    // A guarded pointer, because the controller may be destroyed during the wait; it is then null
    // and the check after the wait fails.
    QPointer<RuleSetController> controller = controller_;
    // Taken before the write, so that a write that changed nothing can be told from a real one.
    const qint64 before = controller->version();
    auto setting = operation_.run([controller, friction] { return controller->setFriction(friction); });
    const auto outcome = co_await std::move(setting);
    // An outcome that is not to be shown ends here, before any signal is emitted.
    if (!outcome.shown) co_return;
    if (outcome.failure) {
        emit message(texts().text("settingsSaveFailed"));
    } else if (controller && controller->hasDocument() && controller->version() != before) {
        // Reached only when the version moved, for example from 7 to 8. If it is still 7 after a
        // write without failure, no message is sent.
        emit message(texts().text("settingsFrictionUpdated"));
    }
}

// --- ProtectionSectionModel --------------------------------------------------------

ProtectionSectionModel::ProtectionSectionModel(QObject* parent)
    : QObject(parent),
      capabilityRows_(new presentation::CapabilityRowsModel(this)),
      limitations_(new presentation::LimitationLinesModel(this)),
      permissionEntries_(new ValueRowsModel({QStringLiteral("permission"), QStringLiteral("state")},
                                            QStringLiteral("permission"), this)) {
    // The limitation lines are stored as texts, so they are rebuilt in the new language.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ProtectionSectionModel::refresh);
    refresh();
}

// Rebuilds the three child models from the current holders, then emits changed for the rows
// computed on read, such as pinRow and tier. Until the capabilities load, the five flags come from
// a default Capabilities and the limitations are empty.
void ProtectionSectionModel::refresh() {
    const std::optional<Capabilities> caps = capabilities_ ? capabilities_->value() : std::nullopt;
    const Capabilities c = caps.value_or(Capabilities{});
    capabilityRows_->setCapabilities({{QStringLiteral("canBlockApps"), c.canBlockApps},
                                      {QStringLiteral("canBlockDomains"), c.canBlockDomains},
                                      {QStringLiteral("canBlockCategories"), c.canBlockCategories},
                                      {QStringLiteral("resistsUninstall"), c.resistsUninstall},
                                      {QStringLiteral("survivesReboot"), c.survivesReboot}});
    limitations_->setLimitations(caps ? serviceConditionTexts(caps->limitations) : QStringList());
    QVariantList entries;
    // Both the holder and its value are checked, since a holder that has not loaded has an empty
    // value. Permissions that do not apply to this device are left out of the list.
    if (permissions_ && permissions_->value()) {
        for (const auto& [permission, state] : settings::applicablePermissions(*permissions_->value())) {
            entries.append(QVariantMap{{QStringLiteral("permission"), toName(permission)},
                                       {QStringLiteral("state"), stateName(state)}});
        }
    }
    permissionEntries_->replace(entries);
    emit changed();
}

QObject* ProtectionSectionModel::controller() const { return controller_; }
QObject* ProtectionSectionModel::capabilities() const { return capabilities_; }
QObject* ProtectionSectionModel::permissions() const { return permissions_; }

// There is no early return for the same object, so the old connection is dropped first; otherwise
// setting it twice would refresh twice for each change.
void ProtectionSectionModel::setController(QObject* controller) {
    controller_ = qobject_cast<RuleSetController*>(controller);
    disconnect(controllerConnection_);
    if (controller_) {
        controllerConnection_ =
            connect(controller_, &RuleSetController::stateChanged, this, &ProtectionSectionModel::refresh);
    }
    refresh();
}

// Follows the same steps as setController, but listens to the changed signal of the holders'
// common base.
void ProtectionSectionModel::setCapabilities(QObject* capabilities) {
    capabilities_ = qobject_cast<CapabilitiesController*>(capabilities);
    disconnect(capabilitiesConnection_);
    if (capabilities_) {
        capabilitiesConnection_ =
            connect(capabilities_, &AsyncHolderBase::changed, this, &ProtectionSectionModel::refresh);
    }
    refresh();
}

void ProtectionSectionModel::setPermissions(QObject* permissions) {
    permissions_ = qobject_cast<PermissionStatusController*>(permissions);
    disconnect(permissionsConnection_);
    if (permissions_) {
        permissionsConnection_ =
            connect(permissions_, &AsyncHolderBase::changed, this, &ProtectionSectionModel::refresh);
    }
    refresh();
}

// The family row is computed on read, so the signal is enough and the child models need no
// rebuild.
void ProtectionSectionModel::setFamilyDevices(int devices) {
    if (devices == familyDevices_) return;
    familyDevices_ = devices;
    emit changed();
}

// False without a controller, without a loaded document or without a PIN in it, so the row reads
// "not set" while the document loads.
bool ProtectionSectionModel::pinSet() const {
    return controller_ && controller_->document() && controller_->document()->parentalPin.has_value();
}

QVariantMap ProtectionSectionModel::pinRow() const {
    return row(texts().text("settingsPinRow"), settings::pinDetail(texts(), pinSet()), true);
}

// Can be tapped only once the capabilities have loaded, as before that there is no coverage to
// open.
QVariantMap ProtectionSectionModel::coverageRow() const {
    const std::optional<Capabilities> value = capabilities_ ? capabilities_->value() : std::nullopt;
    return row(texts().text("settingsCoverageRow"), settings::coverageDetail(texts(), value), value.has_value());
}

// Can be tapped even while the status is unknown; it then just has no detail.
QVariantMap ProtectionSectionModel::permissionsRow() const {
    const std::optional<PermissionStatus> value = permissions_ ? permissions_->value() : std::nullopt;
    return row(texts().text("settingsPermissionsRow"), settings::permissionsDetail(texts(), value), true);
}

// Has three states: hidden while the status is unknown or the permission does not apply, visible
// but not tappable while it is not granted, and tappable once it is granted.
QVariantMap ProtectionSectionModel::adminRow() const {
    const std::optional<PermissionStatus> value = permissions_ ? permissions_->value() : std::nullopt;
    const auto detail = settings::adminDetail(texts(), value);
    QVariantMap out = row(texts().text("settingsAdminRow"), detail, settings::adminGranted(value));
    // Replaces the true that row() sets, since here a missing detail means there is no row.
    out[QStringLiteral("visible")] = detail.has_value();
    return out;
}

QVariantMap ProtectionSectionModel::familyRow() const {
    return row(texts().text("settingsFamilyRow"), settings::familyDetail(texts(), familyDevices_), true);
}

// Falls back to the unavailable tier until the capabilities load. The icon is passed as a string
// made of a single QChar, so the glyph has to fit in one UTF-16 unit.
QVariantMap ProtectionSectionModel::tier() const {
    const EnforcementTier tier =
        capabilities_ && capabilities_->value() ? capabilities_->value()->tier : EnforcementTier::unavailable;
    const presentation::TierPresentation p = presentation::tierPresentation(texts(), tier);
    return {{QStringLiteral("title"), p.title},
            {QStringLiteral("body"), p.body},
            {QStringLiteral("tone"), toneName(p.tone)},
            {QStringLiteral("icon"), QString(QChar(p.glyph))}};
}

QObject* ProtectionSectionModel::requests() const { return requests_; }

void ProtectionSectionModel::setRequests(QObject* requests) {
    // Drops every connection from the old object to this one, so its failures are no longer logged
    // here.
    if (requests_) disconnect(requests_, nullptr, this, nullptr);
    requests_ = qobject_cast<PermissionRequests*>(requests);
    if (requests_) {
        // The sheet has no place for an error: the status simply stays pending.
        connect(requests_, &PermissionRequests::failed, this, [](const QString& permission, const QString& message) {
            qWarning() << "permission request failed:" << permission << message;
        });
    }
    emit changed();
}

// Only passes the request on; a failure comes back later through the signal connected in
// setRequests.
void ProtectionSectionModel::grant(const QString& permission) {
    if (requests_) requests_->request(permission);
}

// --- SettingsViewModel -------------------------------------------------------------

SettingsViewModel::SettingsViewModel(QObject* parent) : QObject(parent) {
    // No finished text is stored in this model, so relaying the signal is enough for the getters
    // to answer in the new language.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &SettingsViewModel::changed);
}

// The port may be null, and the getters then answer with defaults. The old port is disconnected
// before the change, so that its signals no longer reach this model.
void SettingsViewModel::setPort(SettingsPort* port) {
    if (port == port_) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &SettingsPort::changed, this, &SettingsViewModel::changed);
    emit changed();
}

void SettingsViewModel::setAccountTab(bool accountTab) {
    if (accountTab == accountTab_) return;
    accountTab_ = accountTab;
    emit changed();
}

QString SettingsViewModel::title() const {
    return texts().text(accountTab_ ? "settingsTitleAccount" : "settingsTitleYou");
}

void SettingsViewModel::retryAccount() {
    if (port_) port_->retryAccount();
}

// Failure is tested first because a port can report failed and loading together when the first
// read fails; the page then offers a retry instead of waiting. With no port the state is Loading.
SettingsViewModel::AccountState SettingsViewModel::accountState() const {
    if (port_ && port_->accountFailed()) return AccountState::Failed;
    if (!port_ || port_->accountLoading()) return AccountState::Loading;
    return port_->account() ? AccountState::Account : AccountState::NoAccount;
}

QString SettingsViewModel::email() const {
    return port_ && port_->account() ? port_->account()->email : QString();
}

QString SettingsViewModel::initial() const {
    return port_ && port_->account() ? settings::accountInitial(*port_->account()) : QString();
}

// Measures the relative time from the clock at each read, so the line moves on only when something
// makes it be read again.
QString SettingsViewModel::syncLine() const {
    return settings::syncLine(texts(), port_ ? port_->syncStatus() : SyncStatus{}, QDateTime::currentDateTimeUtc());
}

QString SettingsViewModel::syncMessage() const {
    return port_ ? settings::syncMessageText(texts(), port_->syncStatus().message.value_or(QString())) : QString();
}

// Judged by the presence of a profile, not by the port's own signedIn(), so it is false until a
// profile has arrived.
bool SettingsViewModel::signedIn() const { return port_ && port_->account().has_value(); }
bool SettingsViewModel::cloudSync() const { return port_ && port_->cloudSync(); }
QString SettingsViewModel::role() const { return port_ ? toName(port_->deviceRole()) : QString(); }
QString SettingsViewModel::themeMode() const {
    return port_ ? toName(port_->themeMode()) : QStringLiteral("system");
}
QString SettingsViewModel::versionLine() const {
    return settings::versionLine(texts(), port_ ? port_->appVersion() : std::nullopt);
}
int SettingsViewModel::familyDevices() const { return port_ ? port_->familyDevices() : 0; }

void SettingsViewModel::setCloudSync(bool enabled) {
    if (port_) detached(port_->setCloudSync(enabled), "settings");
}

// Changes nothing itself: it asks for a confirmation, and confirmRole does the writing. An unknown
// name or the role already in use asks nothing.
void SettingsViewModel::tapRole(const QString& role) {
    const auto parsed = roleFromName(role);
    if (!port_ || !parsed || *parsed == port_->deviceRole()) return;
    emit askRole(role, texts().format("settingsRoleDialogTitle", {presentation::roleName(texts(), *parsed)}));
}

// Parses the name again, because the role comes back from the dialog as text.
void SettingsViewModel::confirmRole(const QString& role) {
    const auto parsed = roleFromName(role);
    if (port_ && parsed) detached(port_->selectRole(*parsed), "settings");
}

// Applied at once, with no question first.
void SettingsViewModel::selectTheme(const QString& mode) {
    const auto parsed = themeFromName(mode);
    if (port_ && parsed) detached(port_->selectTheme(*parsed), "settings");
}

// The first step of signing out: the exit guard either refuses with its reason or lets the
// counting start, which ends in the askSignOut signal. Nothing is erased before confirmSignOut.
void SettingsViewModel::signOut() {
    if (!port_ || busy()) return;
    const settings::ExitGuard guard = settings::exitGuardOf(texts(), port_->exitLock());
    if (!guard.allowed) {
        emit guardRefused(guard.title, guard.body);
        return;
    }
    detached(askSignOutAsync(), "settings");
}

// Worded from the figures askSignOutAsync stored, not from live ones, so the question does not
// change its numbers while it is open.
QString SettingsViewModel::signOutBody() const {
    return settings::signOutBody(texts(), wipeCloud_, wipe_.tasks, wipeBreath_, wipe_.focusSessions);
}

QCoro::Task<void> SettingsViewModel::askSignOutAsync() {
    // The model and the port can each be destroyed while the count is awaited, so both are held
    // through guarded pointers and tested again afterwards.
    QPointer<SettingsViewModel> self(this);
    QPointer<SettingsPort> port = port_;
    if (!port) co_return;
    // The wipe keeps no progress that lives only here: the question says so,
    // counted, before the person confirms.
    AccountWipeCounts counts;
    // A failed count does not block signing out: the counts stay at 0, the failure is logged and
    // the question is still asked, without those items.
    try {
        auto counting = port->accountWipeCounts();
        counts = co_await std::move(counting);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Não foi possível contar o que a saída apaga:" << error.what();
    }
    if (!self || !port) co_return;
    // The balance and the sync setting are read after the wait, so they are as fresh as the counts
    // beside them.
    wipe_ = counts;
    wipeBreath_ = port->balanceMinutes();
    wipeCloud_ = port->cloudSync();
    // Comes before askSignOut, so that the question opens with the new body already readable.
    emit changed();
    emit askSignOut();
}

void SettingsViewModel::confirmSignOut() { detached(confirmSignOutAsync(), "settings"); }

// Checks busy() again, since the question may be confirmed after another operation has begun.
QCoro::Task<void> SettingsViewModel::confirmSignOutAsync() {
    if (!port_ || busy()) co_return;
    auto signingOut = operation_.run([this] { return port_->signOut(); });
    const auto outcome = co_await std::move(signingOut);
    // Passes the failure on to detached, which runs this coroutine; no signal is emitted for it
    // here.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

// --- DeleteAccountViewModel --------------------------------------------------------

DeleteAccountViewModel::DeleteAccountViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &DeleteAccountViewModel::changed);
}

void DeleteAccountViewModel::setPort(SettingsPort* port) {
    if (port == port_) return;
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &SettingsPort::changed, this, &DeleteAccountViewModel::changed);
    emit changed();
}

// Has text only after a deletion was refused because of supervised devices; confirmAsync sets the
// count and clears it at the next attempt.
QString DeleteAccountViewModel::supervisedBody() const {
    return supervisedCount_ ? settings::supervisedDevicesBody(texts(), *supervisedCount_) : QString();
}

// With no port the answer is true, in line with the port's rule that a password is assumed unless
// known to be missing. The label, hint and help all follow from it.
bool DeleteAccountViewModel::hasPassword() const { return !port_ || port_->hasPassword(); }

QString DeleteAccountViewModel::fieldLabel() const {
    return texts().text(hasPassword() ? "settingsDeletePasswordLabel" : "settingsDeleteEmailLabel");
}

QString DeleteAccountViewModel::fieldHint() const {
    return texts().text(hasPassword() ? "settingsDeletePasswordHint" : "settingsDeleteEmailHint");
}

// Shows the address to type, and only when the e-mail is the proof asked for and the profile is
// known.
QString DeleteAccountViewModel::fieldHelp() const {
    if (hasPassword() || !port_ || !port_->account()) return {};
    return port_->account()->email;
}

// Only rejects a blank proof; whether it is the right one is learned from the failure of the
// deletion.
QString DeleteAccountViewModel::validateProof(const QString& proof) const {
    return proof.trimmed().isEmpty() ? texts().text("settingsDeleteProofEmpty") : QString();
}

// Runs the guard and then asks; the deletion itself waits for confirm, which brings the proof.
void DeleteAccountViewModel::start() {
    if (!port_ || busy()) return;
    const settings::ExitGuard guard = settings::exitGuardOf(texts(), port_->exitLock());
    if (!guard.allowed) {
        emit guardRefused(guard.title, guard.body);
        return;
    }
    emit askConfirm();
}

void DeleteAccountViewModel::confirm(const QString& proof) { detached(confirmAsync(proof), "settings"); }

// The proof is taken by value and copied into the lambda, because the caller's string may be gone
// when the work runs.
QCoro::Task<void> DeleteAccountViewModel::confirmAsync(QString proof) {
    if (!port_ || busy()) co_return;
    // Both results of the last attempt are cleared, so that after a failure only one of them is
    // set.
    errorMessage_.clear();
    supervisedCount_.reset();
    auto deleting = operation_.run([this, proof] { return port_->deleteAccount(proof); });
    const auto outcome = co_await std::move(deleting);
    if (!outcome.shown) co_return;
    // Success is told by done alone; the code below deals only with failures.
    if (!outcome.failure) {
        emit done();
        co_return;
    }
    // Rethrown to sort the failure by type. The refusal comes first, so that it gives a device
    // count instead of an error text.
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const AccountDeletionRefused& refusal) {
        supervisedCount_ = refusal.supervisedDevices();
    } catch (const std::exception& error) {
        errorMessage_ = settings::deletionErrorText(texts(), QString::fromUtf8(error.what()));
    } catch (...) {
        // This failure has no message to read, and "?" does not contain the proof code, so the
        // generic text results.
        errorMessage_ = settings::deletionErrorText(texts(), QStringLiteral("?"));
    }
    emit changed();
}

// --- FeedbackViewModel -------------------------------------------------------------

FeedbackViewModel::FeedbackViewModel(QObject* parent) : ui::SheetViewModel(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &FeedbackViewModel::changed);
}

// Only sendAsync uses the port here, so its changed signal is not relayed.
void FeedbackViewModel::setPort(SettingsPort* port) {
    port_ = port;
    emit changed();
}

void FeedbackViewModel::setWithComment(bool withComment) {
    if (withComment == withComment_) return;
    withComment_ = withComment;
    emit changed();
}

QString FeedbackViewModel::titleHint() const {
    return texts().text(withComment_ ? "settingsFeedbackTitleHintLong" : "settingsFeedbackTitleHintShort");
}

QString FeedbackViewModel::validateTitle(const QString& title) const {
    return title.trimmed().isEmpty() ? texts().text("settingsFeedbackTitleEmpty") : QString();
}

// Cuts at 500 graphemes, not 500 code units, so an emoji made of several code points counts once
// and is never split.
QString FeedbackViewModel::limitComment(const QString& comment) const {
    return settings::leftGraphemes(comment, settings::kCommentLimit);
}

// Counts in the same unit as limitComment, so the counter and the cut agree.
QString FeedbackViewModel::counter(const QString& comment) const {
    return texts().format("settingsFeedbackCounter", {QString::number(settings::graphemeCount(comment))});
}

void FeedbackViewModel::send(const QString& title, const QString& comment) { detached(sendAsync(title, comment), "settings"); }

// Clears the previous operation's state, so that an opened sheet does not show the error of an
// earlier attempt.
void FeedbackViewModel::resetForOpening() {
    operation_.reset();
    emit changed();
}

// Title and comment are taken by value, as the coroutine goes on after send returns.
QCoro::Task<void> FeedbackViewModel::sendAsync(QString title, QString comment) {
    // The limit is applied again here, so the text sent keeps to it even if the field did not. A
    // blank title gives no draft, and the next line then stops.
    const auto draft = settings::feedbackDraft(title, limitComment(comment), withComment_);
    if (!draft || !port_ || busy()) co_return;
    // Remembers which opening of the sheet asked, so that the check passed to the operation can
    // compare it with the current one when the sending ends.
    const Opening asked = opening();
    // Sent from an earlier opening: the sheet now shown knows nothing of it.
    auto sending = operation_.run(
        [this, draft] { return port_->sendFeedback(draft->title, draft->body); },
        [](std::exception_ptr failure) {
            return texts().format("settingsFeedbackErrorBody", {settings::feedbackFailureText(texts(), failure)});
        },
        [this, asked] { return isCurrent(asked); });
    const auto outcome = co_await std::move(sending);
    // A failure emits nothing here; its text was already worded by the function given to the
    // operation.
    if (outcome.succeeded()) emit sent();
}

}  // namespace murvello
