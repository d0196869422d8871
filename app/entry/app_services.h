#pragma once

// The composition root: every long-lived service of the app, built once in a
// fixed order by AppServices::bootstrap and owned by the one AppServices
// object for the life of the process. Screens reach the services only through
// the state holders that overrides() fills.
//
// Services still being written elsewhere have an empty slot here (a null
// pointer) and are listed by pendingSlots(); their holders stay unfilled and
// fail naming themselves. Fill a slot where the step of bootstrap() that
// creates its service is marked.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <functional>
#include <memory>

#include "core/backend/backend_runtime.h"
#include "core/blocklists/blocklist_service.h"
#include "core/content/content_repository.h"
#include "core/update/update_service.h"
#include "core/state/provider.h"

namespace murvello {

class AppDatabase;
class EnforcementAdapter;
class LocalSettingsStore;
class RuleSetRepositories;
class LocalRuleSetRepository;
class RuleSetSyncService;
class BlockHitLog;
class SyncService;
class KidProfileStore;
class KidCloudGateway;
class KidPairingService;
class TokenSyncService;
class KidEconomyService;
class KidTimeRequestService;
class CachedFamilyRepository;
class GamificationSync;
class GamificationService;
class CreditService;
class SupabaseAccountRepository;
class SupabaseSupervisionRepository;
class AlertReadState;
class PushRegistrar;
class AlertSettingsSync;
class ReportEmailRequester;
class DeliveryStatus;
namespace platform {
class SecretStore;
}
class AuthService;

// Where bootstrap gets what it reads of the outside; tests replace them.
struct AppServicesEnvironment {
    // The local zone's IANA name; run away from the UI thread (it reads the
    // zone database from disk).
    std::function<QString()> resolveLocalZone;
    // The on-disk database (opened lazily).
    std::function<std::unique_ptr<AppDatabase>()> openDatabase;
    // The Windows adapter over the service's pipe.
    std::function<std::shared_ptr<EnforcementAdapter>()> createEnforcement;
    // Cloud or local mode, from the build configuration and its environment
    // overrides; never fails.
    std::function<QCoro::Task<backend::BackendRuntime>()> bootstrapBackend;
    // Where the sync service keeps this computer's device token; null keeps
    // it in memory for the life of the process.
    std::function<std::shared_ptr<platform::SecretStore>()> createSecretStore;
    // The block-list catalog's address, folder and timers.
    std::function<BlocklistServiceSettings()> blocklistSettings;
    // The content and update catalogs and their folders.
    std::function<ContentRepositorySettings()> contentSettings;
    ContentFolder contentFolder;
    std::function<UpdateServiceSettings()> updateSettings;
    UpdateFolder updateFolder;
    // How often the sync service polls while its realtime channel is down.
    std::chrono::milliseconds syncPollInterval{300000};
    // The kid token sync's period: the product's when none, unless the
    // environment's MURVELLO_TEST_KID_SYNC_SECONDS (1 to 300, for the road
    // tests that walk a child's computer) shortens it.
    std::optional<std::chrono::milliseconds> kidSyncPeriod{};
};
AppServicesEnvironment defaultAppServicesEnvironment();

class AppServices {
public:
    // Composes every service; any failing step fails the whole. With a
    // database given it is used instead of the on-disk one.
    static QCoro::Task<std::shared_ptr<AppServices>> bootstrap(std::unique_ptr<AppDatabase> database = nullptr,
                                                               AppServicesEnvironment environment = {});

    // Services go in the reverse order of their creation: nothing outlives
    // what it was built over.
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // Binds each state holder to its service in `scope`. Holders of empty
    // slots are left unfilled.
    void overrides(state::Scope& scope) const;
    // The number of holders overrides() fills.
    int overrideCount() const;
    // The slots no service fills yet, by field name, in field order.
    QStringList pendingSlots() const;

    // Fields in the record's order; the empty ones are pending services.
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<EnforcementAdapter> enforcement;
    std::shared_ptr<backend::BackendRuntime> backend;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<SyncService> sync;
    std::shared_ptr<BlocklistService> blocklists;
    std::shared_ptr<LocalSettingsStore> settings;
    QString localTimezone;
    std::shared_ptr<RuleSetRepositories> ruleSets;
    std::shared_ptr<CachedFamilyRepository> family;
    std::shared_ptr<SupabaseAccountRepository> account;
    std::shared_ptr<BlockHitLog> blockHits;
    std::shared_ptr<GamificationService> gamification;
    std::shared_ptr<CreditService> credits;
    std::shared_ptr<SupabaseSupervisionRepository> supervision;
    std::shared_ptr<AlertReadState> alertReadState;
    std::shared_ptr<PushRegistrar> pushRegistrar;
    std::shared_ptr<AlertSettingsSync> alertSettingsSync;
    std::shared_ptr<ReportEmailRequester> reportEmailRequester;
    std::shared_ptr<DeliveryStatus> deliveryStatus;
    std::shared_ptr<ContentRepository> content;
    std::shared_ptr<UpdateService> updates;
    std::shared_ptr<KidProfileStore> kidProfile;
    // None without a backend: the kid services then treat the cloud as off.
    std::shared_ptr<KidCloudGateway> kidGateway;
    std::shared_ptr<KidPairingService> kidPairing;
    std::shared_ptr<TokenSyncService> tokenSync;
    std::shared_ptr<KidEconomyService> kidEconomy;
    std::shared_ptr<KidTimeRequestService> kidTimeRequests;

    // Run by the sync service after every cycle; not handed to the screens.
    std::shared_ptr<GamificationSync> gamificationSync;

    // The own editable set's repository (also reachable through ruleSets).
    std::shared_ptr<LocalRuleSetRepository> ownRuleSet;

private:
    AppServices() = default;
};

// What the foreground return refreshes, each started and not awaited, in this
// order: the gamification day, the due block lists, the update check. Each
// is empty while its service is pending.
struct WakeActions {
    std::function<void()> recomputeGamificationDay;
    std::function<void()> refreshDueBlocklists;
    std::function<void()> checkForUpdates;
};
WakeActions wakeActionsOf(const std::shared_ptr<AppServices>& services);

}  // namespace murvello
