/*
 * Feeds the guardian's profile page with texts and two row models drawn from the port's device
 * selection, the family members and the settings' account and theme. Language, selection, sign-in
 * and settings signals are forwarded to changed, which also rebuilds the rows, while the text
 * getters compute their answer on each read. The add-device and suggestion flows span several
 * pages: a flow that needs sign-in is remembered, then resumed by signInClosed. Adding a device
 * further waits for the family id, which decides between the pair sheet and the create-family
 * page.
 */
#include "features/family/guardian_profile_view_model.h"

#include "core/contracts/settings_store.h"
#include "features/family/family_logic.h"
#include "features/family/family_view_model.h"
#include "features/guardian/guardian_home_view_model.h"
#include "l10n/l10n.h"
#include "navigation/route_table.h"
#include "util/detached.h"

namespace murvello::family {

GuardianProfileViewModel::GuardianProfileViewModel(QObject* parent)
    : QObject(parent),
      deviceRows_(new ValueRowsModel({QStringLiteral("id"), QStringLiteral("childName"), QStringLiteral("letter"),
                                              QStringLiteral("online"), QStringLiteral("modelLine"),
                                              QStringLiteral("presence"), QStringLiteral("presenceTone")},
                                             QStringLiteral("id"), this)),
      pendingRows_(new ValueRowsModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("letter")},
                                              QStringLiteral("key"), this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianProfileViewModel::changed);
    // Slots run in connection order, so connecting here, before anyone outside can, means the rows
    // are already rebuilt when a page handler reacts to the same signal.
    connect(this, &GuardianProfileViewModel::changed, this, &GuardianProfileViewModel::updateLists);
}

// The connections are cut while the fields still exist. QObject's own destructor would drop them
// only after familyId_ and the other members are gone.
GuardianProfileViewModel::~GuardianProfileViewModel() {
    for (const auto& c : std::as_const(connections_)) disconnect(c);
    disconnect(waitingForFamilyId_);
}

void GuardianProfileViewModel::setPort(guardian::GuardianPort* port) {
    if (port_ == port) return;
    for (const auto& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
    // A wait left over from the old port must not open a sheet on behalf of the new one.
    disconnect(waitingForFamilyId_);
    familyId_.reset();
    port_ = port;
    if (port_) {
        familyId_ = port_->familyId();
        connections_ << connect(&port_->selection(), &guardian::HolderSignals::changed, this,
                                &GuardianProfileViewModel::changed);
        connections_ << connect(port_, &guardian::GuardianPort::signInChanged, this, &GuardianProfileViewModel::changed);
    }
    // Emitted for a null port too, which empties both row models.
    emit changed();
}

void GuardianProfileViewModel::setSettings(SettingsPort* settings) {
    if (settings_ == settings) return;
    // Removes whatever this object listens to on the old settings in one call, so no connection
    // handle has to be stored for them.
    if (settings_) disconnect(settings_, nullptr, this, nullptr);
    settings_ = settings;
    if (settings_) connect(settings_, &SettingsPort::changed, this, &GuardianProfileViewModel::changed);
    emit changed();
}

QString GuardianProfileViewModel::headerName() const {
    // Missing settings, a missing account and an absent or empty display name all end in the
    // translated guardian label, and badge then takes its letter from that label.
    const auto account = settings_ ? settings_->account() : std::nullopt;
    if (account && account->displayName && !account->displayName->isEmpty()) return *account->displayName;
    return texts().text("familyProfileGuardian");
}

QString GuardianProfileViewModel::badge() const { return guardian::avatarLetter(headerName()); }

QString GuardianProfileViewModel::email() const {
    const auto account = settings_ ? settings_->account() : std::nullopt;
    return account ? account->email : QString();
}

QString GuardianProfileViewModel::countLabel() const {
    // Counts the active devices, while the rows are built from devices(), so the label is not
    // simply the number of rows.
    const int count = port_ ? static_cast<int>(port_->selection().activeDevices().size()) : 0;
    return texts().format("familyProfileDevices", {QString::number(count)});
}

// Without a port the page reads as loading, not as empty or failed.
bool GuardianProfileViewModel::devicesLoading() const { return !port_ || port_->selection().devicesLoading(); }

bool GuardianProfileViewModel::devicesFailed() const { return port_ && port_->selection().devicesFailed(); }

void GuardianProfileViewModel::retryDevices() {
    if (port_) port_->selection().retryDevices();
}

void GuardianProfileViewModel::updateLists() {
    QVariantList devices;
    QVariantList pending;
    if (port_) {
        // Read once, so that the rows of one rebuild are judged against the same instant.
        const auto now = port_->now();
        for (const auto& d : port_->selection().devices()) devices.append(guardian::guardianDeviceRowOf(d, now));
        // While the members have no value yet, the pending list stays empty.
        if (const auto members = port_->familyMembers()->value()) {
            for (const auto& m : guardian::pendingMembersOf(*members)) {
                pending.append(QVariantMap{{QStringLiteral("key"), m.id},
                                           {QStringLiteral("name"), m.displayName},
                                           {QStringLiteral("letter"), guardian::avatarLetter(m.displayName)}});
            }
        }
    }
    deviceRows_->replace(devices);
    pendingRows_->replace(pending);
}

QString GuardianProfileViewModel::suggestionDetail() const {
    return texts().text(sent_ ? "familyProfileSuggestionSent" : "familyProfileSuggestionDetail");
}

QString GuardianProfileViewModel::themeMode() const {
    return toName(settings_ ? settings_->themeMode() : ThemeMode::system);
}

QString GuardianProfileViewModel::modeDetail() const {
    switch (settings_ ? settings_->themeMode() : ThemeMode::system) {
    case ThemeMode::light: return texts().text("familyProfileModeLight");
    case ThemeMode::dark: return texts().text("familyProfileModeDark");
    // Leaves the switch for the shared return below. Having no default lets the compiler warn when
    // a new mode is not handled here.
    case ThemeMode::system: break;
    }
    return texts().text("familyProfileModeSystem");
}

void GuardianProfileViewModel::openDevice(const QString& deviceId) { emit pushRequested(AppRoutes::device(deviceId)); }

void GuardianProfileViewModel::openAccount() { emit pushRequested(QStringLiteral("/resp/conta")); }

void GuardianProfileViewModel::addDevice() { requireAccount(Flow::addDevice); }

void GuardianProfileViewModel::suggest() { requireAccount(Flow::suggest); }

void GuardianProfileViewModel::requireAccount(Flow flow) {
    if (!port_) return;
    if (signedInOf(*port_)) {
        proceed(flow);
        return;
    }
    // Stored before the signal, because a directly connected handler may act before emit returns.
    // There is one slot, so a later request replaces the earlier flow.
    waitingForSignIn_ = flow;
    emit pushRequested(QStringLiteral("/auth/sign-in"));
}

void GuardianProfileViewModel::signInClosed() {
    const Flow flow = waitingForSignIn_;
    // Cleared before anything else, so a second close cannot run the flow again. For example,
    // addDevice while signed out stores Flow::addDevice, and closing the page signed in takes it
    // on to withFamilyId.
    waitingForSignIn_ = Flow::none;
    // Still signed out: the flow stops without a message.
    if (flow == Flow::none || !port_ || !signedInOf(*port_)) return;
    proceed(flow);
}

void GuardianProfileViewModel::proceed(Flow flow) {
    switch (flow) {
    case Flow::addDevice: withFamilyId(); break;
    case Flow::suggest: emit openFeedback(); break;
    case Flow::none: break;
    }
}

// The family id has two layers: an empty outer value means not known yet, and an empty inner one
// means known to have no family. The first waits, the second opens the create-family page, and a
// present id opens the pair sheet.
void GuardianProfileViewModel::withFamilyId() {
    if (!familyId_) return;
    if (!familyId_->value()) {
        // The first value of the family id decides, once.
        disconnect(waitingForFamilyId_);
        // A change that still brings no value keeps the wait alive. Once a value is there, the
        // wait ends before the method is entered again, so later changes of the id open nothing.
        waitingForFamilyId_ = connect(familyId_.get(), &guardian::HolderSignals::changed, this, [this] {
            if (!familyId_->value()) return;
            disconnect(waitingForFamilyId_);
            withFamilyId();
        });
        return;
    }
    if (familyId_->value()->has_value()) emit openPairSheet();
    else emit openCreateFamily();
}

void GuardianProfileViewModel::createFamilyClosed(bool created) {
    // Goes straight to the pair sheet without reading the family id again. A page closed without
    // creating ends the flow silently.
    if (created) emit openPairSheet();
}

void GuardianProfileViewModel::markSent() {
    // Nothing in this class sets it back, so the sent text stays for the life of this object.
    sent_ = true;
    emit changed();
}

void GuardianProfileViewModel::selectTheme(const QString& mode) {
    if (!settings_) return;
    // Runs detached and emits nothing itself; the page follows when the settings signal their
    // change.
    detached(settings_->selectTheme(parseThemeMode(mode)), "theme");
}

}  // namespace murvello::family
