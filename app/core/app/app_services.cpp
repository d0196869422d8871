#include "core/app/app_services.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/app/app_holders.h"
#include "core/auth/auth_service.h"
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
#include "platform/secret_store.h"
#include "enforcement/windows_enforcement_adapter.h"
#include "features/enforcement/enforcement_holders.h"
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

}  // namespace

AppServicesEnvironment defaultAppServicesEnvironment() {
    return AppServicesEnvironment{
        [] { return platform::initializeTimeZonesAndResolveLocal(); },
        [] { return AppDatabase::open(); },
        [] { return createEnforcementAdapter(); },
        [] { return backend::bootstrapSupabase(); },
        [] { return platform::defaultSecretStore(); },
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

    // 7-11. Kid profile, kid gateway, block lists, gamification sync: pending.

    // 12. The sync service over the adapter, the auth service, the database
    // and the runtime.
    SyncServiceSetup syncSetup;
    syncSetup.database = &database;
    syncSetup.adapter = services->enforcement;
    syncSetup.runtime = *services->backend;
    syncSetup.auth = services->auth;
    syncSetup.secrets = environment.createSecretStore();
    services->sync = std::make_shared<SyncService>(std::move(syncSetup));

    // 13. Token sync: pending.

    // 14. The sync start: the local documents are applied before the
    // repositories are handed out.
    auto syncStart = services->sync->start();
    co_await syncStart;

    // 15-19. Kid services, gamification: pending.

    // 20. The repository of this device's own editable set.
    services->ownRuleSet = std::make_shared<LocalRuleSetRepository>(database, services->sync);

    // 21. Credit service: pending.

    // 22. The rule set repositories.
    services->ruleSets = std::make_shared<LocalRuleSetRepositories>(database, services->sync, services->ownRuleSet);

    // 23-25. Periodic block-list refresh, content, updates: pending.

    // 26. Family, account and supervision: pending; the block-hit log.
    services->blockHits = std::make_shared<LocalBlockHitLog>(recentBlockHitRows(database));

    // 27. Alert helpers: pending.

    const QStringList pending = services->pendingSlots();
    if (!pending.isEmpty()) {
        qWarning().noquote() << "Serviços ainda não compostos:" << pending.join(QStringLiteral(", "));
    }
    co_return services;
}

AppServices::~AppServices() {
    // Reverse order of creation; the database goes last.
    blockHits.reset();
    ruleSets.reset();
    ownRuleSet.reset();
    sync.reset();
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
    scope.override(blockHitLogProvider, blockHits);
    scope.override(settingsStoreProvider, std::shared_ptr<SettingsStore>(settings));
    scope.override(appDatabaseProvider, database);
    scope.override(backendRuntimeProvider, backend);
    scope.override(authServiceProvider, auth);
    scope.override(appSyncProvider, std::shared_ptr<RuleSetSyncService>(sync));
}

int AppServices::overrideCount() const { return 9; }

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

WakeActions wakeActionsOf(const std::shared_ptr<AppServices>&) {
    // Gamification, block lists and updates are pending: nothing to refresh yet.
    return WakeActions{};
}

}  // namespace murvello
