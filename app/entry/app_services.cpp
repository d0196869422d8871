#include "entry/app_services.h"

#include <QDebug>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <tuple>

#include "core/holders/app_holders.h"
#include "core/content/builtin_content.h"
#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_economy.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/kid_pause_mark.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/kid_time_requests.h"
#include "core/kid/token_sync_service.h"
#include "core/auth/auth_service.h"
#include "core/contracts/account_repository.h"
#include "core/contracts/alert_contracts.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/supervision_repository.h"
#include "core/gamification/credit_service.h"
#include "core/gamification/gamification_service.h"
#include "core/gamification/sync/gamification_sync.h"
#include "core/remote/account_repository_impl.h"
#include "core/remote/cached_family_repository.h"
#include "core/remote/guardian_notifications.h"
#include "core/remote/supervision_repository_impl.h"
#include "core/contracts/block_hit_repository.h"
#include "core/contracts/rule_set_repository.h"
#include "core/contracts/settings_store.h"
#include "core/repositories/block_hit_rows.h"
#include "core/repositories/rule_set_repository.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "core/store/database.h"
#include "core/store/settings_store.h"
#include "core/sync/sync_service.h"
#include "util/detached.h"
#include "platform/secret_store.h"
#include "core/holders/enforcement_holders.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "platform/local_time_zone.h"

namespace murvello {

namespace {

QString resolveZoneOffThread(const std::function<QString()>& resolve) {
    // Exceptions cross QtConcurrent only as QUnhandledException; keep the text.
    try {
        return resolve();
    } catch (const std::exception& error) {
        return QStringLiteral("!") + QString::fromUtf8(error.what());
    }
}

// The sync service's device command asks for fresh lists through this; its
// failures are the command's to report.
QCoro::Task<void> refreshBlocklistsOnCommand(std::weak_ptr<BlocklistService> service) {
    if (auto blocklists = service.lock()) {
        auto pass = blocklists->refreshOnCommand();
        co_await pass;
    }
}

// Started and not awaited on the return to the foreground, and by the kid
// token sync.
QCoro::Task<void> refreshDueBlocklistsOf(std::weak_ptr<BlocklistService> service) {
    if (auto blocklists = service.lock()) {
        auto pass = blocklists->refreshIfNeeded();
        co_await pass;
    }
}

// Started and not awaited; each keeps its service until its start ends. The
// content's start leaves its first refresh running: this joins it, so that the
// repository also outlasts that refresh when the composition goes first.
QCoro::Task<void> startContentOf(std::shared_ptr<ContentRepository> content) {
    auto starting = content->start();
    co_await starting;
    // A failed load starts no refresh; without a catalog there is none to wait for.
    if (content->current() && !content->manifestAddress().isEmpty()) {
        auto refreshing = content->refresh();
        co_await refreshing;
    }
}

QCoro::Task<void> startUpdatesOf(std::shared_ptr<UpdateService> updates) {
    auto starting = updates->start();
    co_await starting;
}

// Started and not awaited on the return to the foreground; the pass keeps the
// service and its database until it ends.
QCoro::Task<void> recomputeGamificationDayOf(std::weak_ptr<GamificationService> service,
                                             std::weak_ptr<AppDatabase> database) {
    auto gamification = service.lock();
    auto kept = database.lock();
    if (gamification && kept) {
        auto recomputing = gamification->recomputeOnWake();
        co_await recomputing;
    }
}

QCoro::Task<void> checkForUpdatesOf(std::weak_ptr<UpdateService> service) {
    if (auto updates = service.lock()) {
        auto checking = updates->check();
        co_await checking;
    }
}

// Applying rule sets is left to the kid token sync on a paired kid device
// whose pause mark is active (this build's token sync is the Windows one).
QCoro::Task<std::optional<bool>> tokenSyncOwnsApply(std::weak_ptr<AppDatabase> data,
                                                    std::weak_ptr<KidProfileStore> profile,
                                                    std::weak_ptr<LocalSettingsStore> settings) {
    auto database = data.lock();
    auto store = profile.lock();
    auto roles = settings.lock();
    if (!database || !store || !roles || store->link().status != KidLinkStatus::paired || roles->deviceRole() != DeviceRole::kid) {
        co_return false;
    }
    KidPauseMark mark(*database, [] { return QDateTime::currentDateTimeUtc(); });
    auto active = mark.isActive();
    const bool paused = co_await active;
    co_return paused;
}

// The sync service's last step. The run keeps the gamification sync and what
// it reads until it ends, even when the composition goes meanwhile.
QCoro::Task<void> runGamificationSync(std::weak_ptr<GamificationSync> service, std::weak_ptr<AppDatabase> database,
                                      std::weak_ptr<AuthService> auth) {
    auto sync = service.lock();
    auto keptDatabase = database.lock();
    auto keptAuth = auth.lock();
    if (!sync || !keptDatabase || !keptAuth) co_return;
    auto running = sync->syncNow();
    co_await running;
}

QCoro::Task<void> applyLocalDocumentsOf(std::weak_ptr<SyncService> service) {
    if (auto sync = service.lock()) {
        auto applying = sync->applyLocalDocuments();
        co_await applying;
    }
}

// A set assigned on another device is fetched when the family screens meet
// it; without a sync service there is nothing to fetch with.
QCoro::Task<bool> fetchRuleSetOf(std::weak_ptr<SyncService> service, QString ruleSetId) {
    auto sync = service.lock();
    if (!sync) co_return false;
    auto fetching = sync->fetchRuleSetDocument(ruleSetId);
    const bool fetched = co_await fetching;
    co_return fetched;
}

std::optional<PairedKidDevice> pairedKidOf(const std::weak_ptr<KidProfileStore>& weak) {
    const auto profile = weak.lock();
    if (!profile || profile->link().status != KidLinkStatus::paired || !profile->link().profile) return std::nullopt;
    const auto token = profile->deviceToken();
    if (!token || token->isEmpty()) return std::nullopt;
    return PairedKidDevice{profile->link().profile->deviceId, *token};
}

QCoro::Task<void> startTokenSyncOf(std::weak_ptr<TokenSyncService> service) {
    if (auto tokenSync = service.lock()) {
        auto starting = tokenSync->start();
        co_await starting;
    }
}

QCoro::Task<void> startHeldTokenSync(std::shared_ptr<TokenSyncService> tokenSync) {
    auto starting = tokenSync->start();
    co_await starting;
}

}  // namespace

AppServicesEnvironment defaultAppServicesEnvironment() {
    return AppServicesEnvironment{
        [] { return platform::initializeTimeZonesAndResolveLocal(); },
        [] { return AppDatabase::open(); },
        [] { return createEnforcementAdapter(); },
        [] { return backend::bootstrapSupabase(); },
        [] { return platform::defaultSecretStore(); },
        [] { return BlocklistServiceSettings::fromEnvironment(); },
        [] { return ContentRepositorySettings::fromEnvironment(); },
        [] { return defaultContentFolder(); },
        [] { return UpdateServiceSettings::fromEnvironment(); },
        [] { return defaultUpdateFolder(); },
    };
}

QCoro::Task<std::shared_ptr<AppServices>> AppServices::bootstrap(std::unique_ptr<AppDatabase> givenDatabase,
                                                                 AppServicesEnvironment environment) {
    const AppServicesEnvironment defaults = defaultAppServicesEnvironment();
    if (!environment.resolveLocalZone) environment.resolveLocalZone = defaults.resolveLocalZone;
    if (!environment.openDatabase) environment.openDatabase = defaults.openDatabase;
    if (!environment.createEnforcement) environment.createEnforcement = defaults.createEnforcement;
    if (!environment.bootstrapBackend) environment.bootstrapBackend = defaults.bootstrapBackend;
    if (!environment.createSecretStore) environment.createSecretStore = defaults.createSecretStore;
    if (!environment.blocklistSettings) environment.blocklistSettings = defaults.blocklistSettings;
    if (!environment.contentSettings) environment.contentSettings = defaults.contentSettings;
    if (!environment.contentFolder) environment.contentFolder = defaults.contentFolder;
    if (!environment.updateSettings) environment.updateSettings = defaults.updateSettings;
    if (!environment.updateFolder) environment.updateFolder = defaults.updateFolder;
    if (!environment.kidSyncPeriod) {
        bool number = false;
        const int seconds = qEnvironmentVariableIntValue("MURVELLO_TEST_KID_SYNC_SECONDS", &number);
        if (number && seconds >= 1 && seconds <= 300) environment.kidSyncPeriod = std::chrono::seconds(seconds);
    }

    std::shared_ptr<AppServices> services(new AppServices());

    // 1. The local zone, before anything evaluates a schedule. It reads the
    // zone database, so it runs on a worker while the UI thread goes on.
    auto zoneLookup = QtConcurrent::run(resolveZoneOffThread, environment.resolveLocalZone);
    const QString zone = co_await zoneLookup;
    if (zone.startsWith(QLatin1Char('!'))) throw std::runtime_error(zone.mid(1).toStdString());
    services->localTimezone = zone;

    // 2. The database; the file is created and opened at the first statement.
    services->database = givenDatabase ? std::shared_ptr<AppDatabase>(std::move(givenDatabase))
                                       : std::shared_ptr<AppDatabase>(environment.openDatabase());
    AppDatabase& database = *services->database;

    // 3. The enforcement adapter.
    services->enforcement = environment.createEnforcement();

    // 4. The backend runtime: cloud or local mode, decided once.
    auto backendStart = environment.bootstrapBackend();
    services->backend = std::make_shared<backend::BackendRuntime>(co_await backendStart);

    // 5. Authentication over the runtime and the database.
    services->auth = std::make_shared<AuthService>(*services->backend, database);

    // 6. The settings store: the first statement, so a database that cannot
    // be opened fails the composition here.
    auto settingsLoad = LocalSettingsStore::load(database);
    services->settings = co_await settingsLoad;

    // 7. The kid profile. Its token and the sync's device token share one
    // store; without one they live in memory for the life of the process.
    std::shared_ptr<platform::SecretStore> secrets = environment.createSecretStore();
    if (!secrets) secrets = std::make_shared<platform::MemorySecretStore>();
    auto kidProfileLoad = KidProfileStore::load(database, secrets);
    services->kidProfile = co_await kidProfileLoad;

    // 8-9. The Windows token sync, and the kid gateway only with a backend.
    const TokenSyncPlatform tokenPlatform = TokenSyncPlatform::windows;
    QString backendUrl;
    QString publishableKey;
    if (services->backend->isCloud()) {
        const backend::BackendConfig& config = services->backend->client()->config();
        backendUrl = config.url.toString();
        publishableKey = config.publishableKey;
        services->kidGateway = std::make_shared<SupabaseKidCloudGateway>(config);
    }

    // 10. The block-list service; its schedule is armed at step 23.
    services->blocklists =
        std::make_shared<BlocklistService>(services->database, services->enforcement, environment.blocklistSettings());

    // 11. The gamification sync over the database, the runtime and the auth
    // service, on the wall clock.
    services->gamificationSync = std::make_shared<GamificationSync>(database, *services->backend, services->auth);

    // 12. The sync service over the adapter, the auth service, the database
    // and the runtime.
    SyncServiceSetup syncSetup;
    syncSetup.database = &database;
    syncSetup.databaseOwner = services->database;
    syncSetup.adapter = services->enforcement;
    syncSetup.runtime = *services->backend;
    syncSetup.auth = services->auth;
    syncSetup.secrets = secrets;
    syncSetup.pollInterval = environment.syncPollInterval;
    syncSetup.skipLocalApply = [db = std::weak_ptr<AppDatabase>(services->database), profile = std::weak_ptr<KidProfileStore>(services->kidProfile),
                                roles = std::weak_ptr<LocalSettingsStore>(services->settings)] {
        return tokenSyncOwnsApply(db, profile, roles);
    };
    syncSetup.refreshBlocklists = [lists = std::weak_ptr<BlocklistService>(services->blocklists)] {
        return refreshBlocklistsOnCommand(lists);
    };
    syncSetup.gamificationSync = [run = std::weak_ptr<GamificationSync>(services->gamificationSync),
                                  db = std::weak_ptr<AppDatabase>(services->database),
                                  auth = std::weak_ptr<AuthService>(services->auth)] {
        return runGamificationSync(run, db, auth);
    };
    syncSetup.kidGateway = services->kidGateway;
    syncSetup.pairedKid = [profile = std::weak_ptr<KidProfileStore>(services->kidProfile)] {
        return pairedKidOf(profile);
    };
    services->sync = std::make_shared<SyncService>(std::move(syncSetup));

    // 13. The kid token sync.
    TokenSyncSetup tokenSetup;
    tokenSetup.database = services->database;
    tokenSetup.adapter = services->enforcement;
    tokenSetup.store = services->kidProfile;
    tokenSetup.gateway = services->kidGateway;
    tokenSetup.platform = tokenPlatform;
    tokenSetup.applyLocalDocuments = [sync = std::weak_ptr<SyncService>(services->sync)] {
        return applyLocalDocumentsOf(sync);
    };
    tokenSetup.refreshBlocklists = [lists = std::weak_ptr<BlocklistService>(services->blocklists)] {
        detached(refreshDueBlocklistsOf(lists), "refreshIfNeeded falhou");
    };
    tokenSetup.backendUrl = backendUrl;
    tokenSetup.publishableKey = publishableKey;
    tokenSetup.period = environment.kidSyncPeriod;
    services->tokenSync = std::make_shared<TokenSyncService>(std::move(tokenSetup));

    // 14. The sync start: the local documents are applied before the
    // repositories are handed out.
    auto syncStart = services->sync->start();
    co_await syncStart;

    // 15. Kid pairing.
    KidPairingSetup pairingSetup;
    pairingSetup.store = services->kidProfile;
    pairingSetup.adapter = services->enforcement;
    pairingSetup.gateway = services->kidGateway;
    pairingSetup.backendUrl = backendUrl;
    pairingSetup.publishableKey = publishableKey;
    pairingSetup.platformName = QStringLiteral("windows");
    pairingSetup.timeZone = services->localTimezone;
    pairingSetup.startTokenSync = [tokenSync = std::weak_ptr<TokenSyncService>(services->tokenSync)] {
        return startTokenSyncOf(tokenSync);
    };
    services->kidPairing = std::make_shared<KidPairingService>(std::move(pairingSetup));

    // 16. The kid's coin economy.
    KidEconomySetup economySetup;
    economySetup.database = &database;
    economySetup.adapter = services->enforcement;
    economySetup.store = services->kidProfile;
    economySetup.syncSoon = [tokenSync = std::weak_ptr<TokenSyncService>(services->tokenSync)] {
        if (auto service = tokenSync.lock()) service->syncSoon();
    };
    services->kidEconomy = std::make_shared<KidEconomyService>(std::move(economySetup));

    // 17. The kid's time requests.
    services->kidTimeRequests =
        std::make_shared<KidTimeRequestService>(services->kidProfile, services->kidGateway, RulePlatform::windows);

    // 18. A paired kid device starts its token sync; others only build it.
    if (services->settings->deviceRole() == DeviceRole::kid &&
        services->kidProfile->link().status == KidLinkStatus::paired) {
        detached(startHeldTokenSync(services->tokenSync), "sincronização do perfil infantil não iniciou");
    }

    // 19. The gamification service; its start is awaited.
    services->gamification = std::make_shared<GamificationService>(database);
    auto gamificationStart = services->gamification->start();
    co_await gamificationStart;

    // 20. The repository of this device's own editable set.
    services->ownRuleSet = std::make_shared<LocalRuleSetRepository>(database, services->sync);

    // 21. The credit service over the own set; its start is awaited.
    services->credits = std::make_shared<CreditService>(database, services->ownRuleSet);
    auto creditStart = services->credits->start();
    co_await creditStart;

    // 22. The rule set repositories.
    services->ruleSets = std::make_shared<LocalRuleSetRepositories>(database, services->sync, services->ownRuleSet);

    // 23. The periodic block-list refresh; its first pass runs at once.
    services->blocklists->startPeriodicRefresh();

    // 24. The content repository over the shipped texts; started, not awaited.
    services->content = std::make_shared<ContentRepository>(builtInContentReader(), environment.contentFolder,
                                                            environment.contentSettings());
    detached(startContentOf(services->content), "conteúdo não iniciou");

    // 25. The update service; started, not awaited.
    services->updates = std::make_shared<UpdateService>(environment.updateFolder, environment.updateSettings());
    detached(startUpdatesOf(services->updates), "atualizações não iniciaram");

    // 26. Family, account, block hits and supervision.
    CachedFamilyRepository::FetchRuleSet fetchRuleSet = [sync = std::weak_ptr<SyncService>(services->sync)](QString id) {
        return fetchRuleSetOf(sync, std::move(id));
    };
    services->family = std::make_shared<CachedFamilyRepository>(database, services->auth, *services->backend,
                                                                services->sync, std::move(fetchRuleSet));
    services->account =
        std::make_shared<SupabaseAccountRepository>(services->auth, database, services->sync, services->settings);
    services->blockHits = std::make_shared<LocalBlockHitLog>(recentBlockHitRows(database));
    services->supervision = std::make_shared<SupabaseSupervisionRepository>(*services->backend, services->auth);

    // 27. The alert helpers, in this order.
    services->alertReadState = createAlertReadState(database);
    services->pushRegistrar = createPushRegistrar(services->auth, database);
    services->alertSettingsSync = createAlertSettingsSync(services->auth, database, *services->backend);
    services->reportEmailRequester = createReportEmailRequester(services->auth, *services->backend);
    services->deliveryStatus = createDeliveryStatus(services->auth, *services->backend);

    const QStringList pending = services->pendingSlots();
    if (!pending.isEmpty()) {
        qWarning().noquote() << "Serviços ainda não compostos:" << pending.join(QStringLiteral(", "));
    }
    co_return services;
}

AppServices::~AppServices() {
    // Work the sync service, the token sync or the block lists started and
    // did not await holds its service, and the service what it runs on, until
    // that work ends. The two syncs only stop starting more.
    if (sync && sync->background().busy()) sync->quiesce();
    if (tokenSync && tokenSync->background().busy()) tokenSync->quiesce();
    // The content repository and the update service run on nothing else: the
    // tasks that started their work hold them until it ends.
    // Reverse order of creation; the database goes last.
    deliveryStatus.reset();
    reportEmailRequester.reset();
    alertSettingsSync.reset();
    pushRegistrar.reset();
    alertReadState.reset();
    supervision.reset();
    blockHits.reset();
    account.reset();
    family.reset();
    updates.reset();
    content.reset();
    ruleSets.reset();
    credits.reset();
    ownRuleSet.reset();
    gamification.reset();
    kidTimeRequests.reset();
    kidEconomy.reset();
    kidPairing.reset();
    sync.reset();
    tokenSync.reset();
    blocklists.reset();
    gamificationSync.reset();
    kidGateway.reset();
    kidProfile.reset();
    settings.reset();
    auth.reset();
    backend.reset();
    enforcement.reset();
    database.reset();
}

void AppServices::overrides(state::Scope& scope) const {
    scope.override(enforcementAdapterProvider, enforcement);
    scope.override(localTimezoneProvider, localTimezone);
    scope.override(ruleSetRepositoriesProvider, ruleSets);
    scope.override(gamificationServiceProvider, gamification);
    scope.override(creditServiceProvider, credits);
    scope.override(familyRepositoryProvider, std::shared_ptr<FamilyRepository>(family));
    scope.override(blockHitLogProvider, blockHits);
    scope.override(accountRepositoryProvider, std::shared_ptr<AccountRepository>(account));
    scope.override(settingsStoreProvider, std::shared_ptr<SettingsStore>(settings));
    scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(supervision));
    scope.override(alertReadStateProvider, alertReadState);
    scope.override(pushRegistrarProvider, pushRegistrar);
    scope.override(alertSettingsSyncProvider, alertSettingsSync);
    scope.override(reportEmailRequesterProvider, reportEmailRequester);
    scope.override(deliveryStatusProvider, deliveryStatus);
    scope.override(appDatabaseProvider, database);
    scope.override(backendRuntimeProvider, backend);
    scope.override(authServiceProvider, auth);
    scope.override(syncServiceProvider, sync);
    scope.override(blocklistServiceProvider, blocklists);
    scope.override(contentRepositoryProvider, content);
    scope.override(updateServiceProvider, updates);
    scope.override(kidProfileStoreProvider, kidProfile);
    scope.override(kidPairingServiceProvider, kidPairing);
    scope.override(tokenSyncServiceProvider, tokenSync);
    scope.override(kidEconomyServiceProvider, kidEconomy);
    scope.override(kidTimeRequestServiceProvider, kidTimeRequests);
}

int AppServices::overrideCount() const { return 27; }

QStringList AppServices::pendingSlots() const {
    QStringList pending;
    const auto check = [&pending](const char* name, bool filled) {
        if (!filled) pending << QString::fromLatin1(name);
    };
    check("backend", backend != nullptr);
    check("auth", auth != nullptr);
    check("sync", sync != nullptr);
    check("blocklists", blocklists != nullptr);
    check("family", family != nullptr);
    check("account", account != nullptr);
    check("gamification", gamification != nullptr);
    check("credits", credits != nullptr);
    check("supervision", supervision != nullptr);
    check("alertReadState", alertReadState != nullptr);
    check("pushRegistrar", pushRegistrar != nullptr);
    check("alertSettingsSync", alertSettingsSync != nullptr);
    check("reportEmailRequester", reportEmailRequester != nullptr);
    check("deliveryStatus", deliveryStatus != nullptr);
    check("content", content != nullptr);
    check("updates", updates != nullptr);
    check("kidProfile", kidProfile != nullptr);
    check("kidPairing", kidPairing != nullptr);
    check("tokenSync", tokenSync != nullptr);
    check("kidEconomy", kidEconomy != nullptr);
    check("kidTimeRequests", kidTimeRequests != nullptr);
    return pending;
}

WakeActions wakeActionsOf(const std::shared_ptr<AppServices>& services) {
    WakeActions actions;
    if (services && services->gamification) {
        actions.recomputeGamificationDay = [gamification = std::weak_ptr<GamificationService>(services->gamification),
                                            db = std::weak_ptr<AppDatabase>(services->database)] {
            detached(recomputeGamificationDayOf(gamification, db), "recomputeOnWake falhou");
        };
    }
    if (services && services->updates) {
        actions.checkForUpdates = [updates = std::weak_ptr<UpdateService>(services->updates)] {
            detached(checkForUpdatesOf(updates), "verificação de atualização falhou");
        };
    }
    if (services && services->blocklists) {
        actions.refreshDueBlocklists = [lists = std::weak_ptr<BlocklistService>(services->blocklists)] {
            detached(refreshDueBlocklistsOf(lists), "refreshIfNeeded falhou");
        };
    }
    return actions;
}

}  // namespace murvello
