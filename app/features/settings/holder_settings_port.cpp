/*
 * Serves the settings screens from the app's holders and services. Most getters read straight
 * through to a holder, and the holders' change signals are joined into one `changed`. The account,
 * the family's device count and the app version are the exceptions: they are stored here, the
 * first two fed by subscriptions opened in the constructor. Actions pass their task on to the
 * service concerned, and a failure reaches whoever awaits them.
 */
#include "features/settings/holder_settings_port.h"

#include <QQmlEngine>

#include <utility>

#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/contracts/account_repository.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/state/stream_failures.h"
#include "core/store/family_cache.h"
#include "core/update/update_holders.h"
#include "core/holders/enforcement_holders.h"
#include "features/gamification/gamification_holders.h"

namespace murvello {

namespace {

// QML may take ownership of a parentless object returned from a method and delete it when
// collecting garbage. These objects belong to shared pointers, so that would destroy them twice.
// Marking them as C++ owned prevents it; null passes through.
QObject* handOut(QObject* object) {
    if (object) QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

// The parts used here have to be set, as they are reached without null checks. The version is read
// once and kept for the life of the port.
HolderSettingsPort::HolderSettingsPort(Parts parts, QObject* parent)
    : SettingsPort(parent), parts_(std::move(parts)), version_(platform::installedAppVersion()) {
    const Parts& h = parts_;
    connect(h.signedIn.get(), &SignedInHolder::changed, this, &SettingsPort::changed);
    connect(h.sync.get(), &SyncStatusHolder::changed, this, &SettingsPort::changed);
    connect(h.applied.get(), &AppliedDocumentHolder::changed, this, &SettingsPort::changed);
    // Role and cloud sync have separate signals, and both are needed because deviceRole() and
    // cloudSync() read from the same object.
    connect(h.settings.get(), &SettingsControllers::deviceRoleChanged, this, &SettingsPort::changed);
    connect(h.settings.get(), &SettingsControllers::gamificationCloudSyncChanged, this, &SettingsPort::changed);
    connect(h.theme.get(), &ThemeModeController::changed, this, &SettingsPort::changed);
    connect(h.update.get(), &UpdateStatusHolder::changed, this, &SettingsPort::changed);
    connect(h.install.get(), &InstallStateHolder::changed, this, &SettingsPort::changed);
    connect(h.balance.get(), &FolegoBalanceHolder::changed, this, &SettingsPort::changed);

    listenToAccount();
    // The callback may come after the port is gone, so it holds a guarded pointer instead of
    // `this`.
    QPointer<HolderSettingsPort> self(this);
    membersSubscription_ = h.family->watchMembers().listen([self](const QList<FamilyMemberView>& members) {
        if (!self) return;
        int devices = 0;
        // Counted afresh from each list: members with 2, 0 and 3 devices give 5.
        for (const FamilyMemberView& member : members) devices += static_cast<int>(member.devices.size());
        self->familyDevices_ = devices;
        emit self->changed();
    });
}

HolderSettingsPort::~HolderSettingsPort() = default;

// Opens the account stream and stores its subscription in place of any earlier one. An empty
// account is a valid value, so `accountSeen_` is what tells "no account" from "nothing heard yet".
void HolderSettingsPort::listenToAccount() {
    QPointer<HolderSettingsPort> self(this);
    accountSubscription_ = listenWithFailures<std::optional<AccountProfile>>(
        parts_.account,
        [self](const std::optional<AccountProfile>& account) {
            if (!self) return;
            self->accountSeen_ = true;
            // A value after a failure clears the failure, so the two are not shown together.
            self->accountFailed_ = false;
            self->account_ = account;
            emit self->changed();
        },
        [self](std::exception_ptr) {
            if (!self) return;
            // Only the flag is set: an account received before the failure is kept, and
            // `accountSeen_` stays as it was.
            self->accountFailed_ = true;
            emit self->changed();
        });
}

void HolderSettingsPort::retryAccount() {
    // The flags are cleared and announced before listening again. Done afterwards, the reset would
    // wipe a value or failure delivered while subscribing.
    accountSeen_ = false;
    accountFailed_ = false;
    emit changed();
    listenToAccount();
}

QObject* HolderSettingsPort::ownRuleSet() const { return handOut(parts_.ownRuleSet.get()); }
QObject* HolderSettingsPort::capabilities() const { return handOut(parts_.capabilities.get()); }
QObject* HolderSettingsPort::permissionStatus() const { return handOut(parts_.permissions.get()); }

bool HolderSettingsPort::signedIn() const { return parts_.signedIn->signedIn(); }
bool HolderSettingsPort::hasPassword() const { return parts_.auth->hasPassword(); }
SyncStatus HolderSettingsPort::syncStatus() const { return parts_.sync->status(); }
AccountExitLock HolderSettingsPort::exitLock() const { return parts_.applied->accountExitLock(); }
bool HolderSettingsPort::cloudSync() const { return parts_.settings->gamificationCloudSync(); }
DeviceRole HolderSettingsPort::deviceRole() const { return parts_.settings->deviceRole(); }
ThemeMode HolderSettingsPort::themeMode() const { return parts_.theme->mode(); }
bool HolderSettingsPort::hasUpdate() const { return parts_.update->hasUpdate(); }

std::optional<QString> HolderSettingsPort::updateVersionName() const {
    const auto& release = parts_.update->status().release;
    if (!release) return std::nullopt;
    return release->versionName;
}

bool HolderSettingsPort::updateCardShown() const {
    // Any install state hides the card, although hasUpdate() stays true meanwhile.
    return parts_.update->hasUpdate() && !parts_.install->state().has_value();
}

int HolderSettingsPort::balanceMinutes() const { return parts_.balance->total(); }

// In this and the actions below, the port's parts are read before the first suspension and not
// touched after it.
QCoro::Task<void> HolderSettingsPort::setCloudSync(bool enabled) {
    auto setting = parts_.settings->setGamificationCloudSync(enabled);
    co_await std::move(setting);
}

QCoro::Task<AccountWipeCounts> HolderSettingsPort::accountWipeCounts() {
    auto counting = family_cache::accountWipeCounts(*parts_.database);
    // The pair arrives as tasks first, then sessions; the order matters, as swapped numbers would
    // still compile.
    const auto [tasks, sessions] = co_await std::move(counting);
    co_return AccountWipeCounts{tasks, sessions};
}

QCoro::Task<void> HolderSettingsPort::selectRole(DeviceRole role) {
    auto selecting = parts_.settings->selectDeviceRole(role);
    co_await std::move(selecting);
}

QCoro::Task<void> HolderSettingsPort::selectTheme(ThemeMode mode) {
    auto selecting = parts_.theme->select(mode);
    co_await std::move(selecting);
}

QCoro::Task<void> HolderSettingsPort::signOut() {
    auto signingOut = parts_.accounts->signOut();
    co_await std::move(signingOut);
}

// The proof is taken by value so that it lives in the coroutine frame until the deletion has
// ended. sendFeedback() does the same with its texts.
QCoro::Task<void> HolderSettingsPort::deleteAccount(QString proof) {
    auto deleting = parts_.accounts->deleteAccount(proof);
    co_await std::move(deleting);
}

QCoro::Task<void> HolderSettingsPort::sendFeedback(QString title, QString body) {
    auto sending = parts_.family->sendFeedback(title, body);
    co_await std::move(sending);
}

}  // namespace murvello
