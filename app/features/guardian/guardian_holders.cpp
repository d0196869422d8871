/*
 * Builds the holders that the guardian screens watch and the providers that create them. Most
 * providers wrap a repository stream in a StreamValue, while the rule sets are a one-off read
 * repeated when the local store changes. The selected device is derived from the members holder
 * and worked out again on each of its changes. The parental assignment is a plain subscription
 * that folds database rows into one value and passes it on only when it differs.
 */
#include "features/guardian/guardian_holders.h"

#include "core/holders/app_holders.h"
#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "core/store/rule_set_tables.h"

#include <stdexcept>

namespace murvello::guardian {

namespace {

// Gives null both when no database is provided and when reading it throws a std::exception. The
// rule sets holder is then built without a store watch and reads again only on an explicit reload.
std::shared_ptr<AppDatabase> databaseOf(state::Scope& scope) {
    if (!scope.isProvided(appDatabaseProvider)) return nullptr;
    try {
        return scope.read(appDatabaseProvider);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// The base constructor already starts the first read, before the watch below is set up.
AvailableRuleSetsHolder::AvailableRuleSetsHolder(Start start,
                                                 std::function<Subscription(std::function<void()>)> watchStored)
    : AsyncValue(std::move(start)) {
    if (!watchStored) return;
    // The watch delivers at once; only later deliveries are changes.
    stored_ = watchStored([this] {
        // Skips the delivery that merely reports the current state, which would repeat the read
        // just started. Delivery 1 only sets primed_; delivery 2 calls reload(), whose new
        // generation makes the result of a read still running be ignored.
        if (!primed_) {
            primed_ = true;
            return;
        }
        reload();
    });
}

GuardianSelectedDeviceController::GuardianSelectedDeviceController(std::shared_ptr<FamilyMembersHolder> members)
    : members_(std::move(members)) {
    connect(members_.get(), &HolderSignals::changed, this, [this] { resolve(); });
    // The members holder may already have its value and would not signal it again, so the
    // selection is worked out once here.
    resolve();
}

QList<GuardianDevice> GuardianSelectedDeviceController::devices() const {
    // Empty until the first members arrive. A later failure leaves the holder's last value in
    // place, so the devices stay listed.
    return members_->value() ? guardianDevicesOf(*members_->value()) : QList<GuardianDevice>{};
}

QList<GuardianDevice> GuardianSelectedDeviceController::activeDevices() const { return activeDevicesOf(devices()); }

void GuardianSelectedDeviceController::select(const QString& deviceId) {
    // The wish is kept apart from the resolved selection, so a device chosen before the members
    // arrive is considered again on each change of the list.
    wanted_ = deviceId;
    resolve();
}

void GuardianSelectedDeviceController::resolve() {
    selected_ = resolveSelection(activeDevices(), wanted_);
    // Emitted even when the selection stays the same, because watchers also depend on the device
    // lists and on the loading and failure states.
    emit changed();
}

const state::Provider<std::shared_ptr<FamilyMembersHolder>> familyMembersProvider{
    QStringLiteral("familyMembersProvider"), [](state::Scope& scope) {
        return std::make_shared<FamilyMembersHolder>(scope.read(familyRepositoryProvider)->watchMembers());
    }};

const state::Provider<std::shared_ptr<FamilyIdHolder>> familyIdProvider{
    QStringLiteral("familyIdProvider"), [](state::Scope& scope) {
        return std::make_shared<FamilyIdHolder>(scope.read(familyRepositoryProvider)->watchFamilyId());
    }};

const state::Family<QString, std::shared_ptr<DeviceDetailHolder>> deviceDetailProvider{
    QStringLiteral("deviceDetailProvider"), [](state::Scope& scope, const QString& deviceId) {
        return std::make_shared<DeviceDetailHolder>(scope.read(familyRepositoryProvider)->watchDevice(deviceId));
    }};

const state::Provider<std::shared_ptr<AvailableRuleSetsHolder>> availableRuleSetsProvider{
    QStringLiteral("availableRuleSetsProvider"), [](state::Scope& scope) {
        std::shared_ptr<FamilyRepository> repository = scope.read(familyRepositoryProvider);
        std::function<Subscription(std::function<void()>)> watchStored;
        if (auto database = databaseOf(scope)) {
            watchStored = [database](std::function<void()> onChange) {
                // The count itself is discarded by the listener; the delivery alone is the signal
                // to read again.
                return database->watch([](Connection& c) { return rule_set_tables::allRuleSets(c).size(); })
                    .listen(nullptr, [onChange](const std::size_t&) { onChange(); });
            };
        }
        // The read captures the repository by shared pointer, which keeps it alive for every later
        // reload.
        return std::make_shared<AvailableRuleSetsHolder>([repository] { return repository->availableRuleSets(); },
                                                         std::move(watchStored));
    }};

const state::Provider<std::shared_ptr<GuardianSelectedDeviceController>> guardianSelectedDeviceProvider{
    QStringLiteral("guardianSelectedDeviceProvider"), [](state::Scope& scope) {
        return std::make_shared<GuardianSelectedDeviceController>(scope.read(familyMembersProvider));
    }};

const state::Provider<std::shared_ptr<TamperRecordsHolder>> guardianAlertsProvider{
    QStringLiteral("guardianAlertsProvider"), [](state::Scope& scope) {
        return std::make_shared<TamperRecordsHolder>(scope.read(familyRepositoryProvider)->watchFamilyTamperEvents());
    }};

const state::Provider<std::shared_ptr<ReadMarksHolder>> guardianAlertSeenUntilProvider{
    QStringLiteral("guardianAlertSeenUntilProvider"), [](state::Scope& scope) {
        return std::make_shared<ReadMarksHolder>(scope.read(alertReadStateProvider)->watchSeenUntil());
    }};

const state::Provider<std::shared_ptr<GuardianHomePeriod>> guardianHomePeriodProvider{
    QStringLiteral("guardianHomePeriodProvider"), [](state::Scope&) { return std::make_shared<GuardianHomePeriod>(); }};

Subscription watchParentalAssignment(std::shared_ptr<AppDatabase> database, const QString& deviceId,
                                     QObject* receiver, std::function<void(const GuardianParentalAssignment&)> onValue,
                                     std::function<void(std::exception_ptr)> onError) {
    // Here onError runs before this function returns, so the caller's handler must not rely on
    // already holding the subscription.
    if (!database) {
        // Nothing stored to read: the assignment stays undetermined.
        onError(std::make_exception_ptr(std::runtime_error("sem banco local")));
        return Subscription(std::make_shared<int>(0));
    }
    // Shared with the listener, which outlives this call. Each watch starts with no last value, so
    // its first fold is delivered even when the device has no rows.
    auto last = std::make_shared<std::optional<GuardianParentalAssignment>>();
    return family_cache::watchDeviceRuleSetModes(*database, deviceId)
        .listen(
            receiver,
            [last, onValue](const QList<family_cache::DeviceRuleSetMode>& rows) {
                QList<AssignedRuleSetMode> modes;
                for (const auto& row : rows) modes.append({row.mode, row.ruleSetId});
                auto folded = foldAssignment(modes);
                // Drops a delivery whose rows fold to the same assignment as before: folds A, A, B
                // reach onValue as A, B.
                if (*last && **last == folded) return;
                *last = folded;
                onValue(folded);
            },
            onError);
}

}  // namespace murvello::guardian
