#pragma once

// Keeps the category block lists this device needs installed in the
// enforcement service: reads the catalog, brings each list up to date (by delta
// when the catalog offers one from the installed version, else in full),
// refuses suspicious catalog changes, records what is installed and hands each
// list over with update_blocklist. It also decides when such passes run.
//
//   BlocklistService lists(database, adapter);   // settings from the build/environment
//   lists.start();                                // first pass now, then every 6 h
//
// Everything runs on the UI thread; digests and merges go to short-lived workers.
// Passes must have ended before the service is destroyed.

#include "core/blocklists/blocklist_manifest.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/store/database.h"
#include "util/async_lock.h"
#include "util/background_work.h"
#include "core/contracts/enforcement_adapter.h"
#include "util/completer.h"
#include "platform/timer_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace murvello {

// Why the catalog could not be read, for the screens to word in the interface's
// language. The values are the untranslated particulars the wording embeds.
struct CatalogFailure {
    enum class Reason {
        notConfigured,     // this build has no catalog address
        hostLookup,        // the catalog's host name did not resolve
        noAnswer,          // refused, reset, unreachable, cut short
        httpStatus,        // an answer other than 200
        redirectRefused,   // a redirect this app does not follow
        badFormat,         // not UTF-8, not JSON, not an object
        timeout,           // no answer in time, or a silence mid-body
        unexpected,        // anything else (a wrongly typed manifest value...)
    };
    Reason reason = Reason::unexpected;
    QString host;     // the manifest address's host; empty when it has none
    int status = 0;   // httpStatus
    QString detail;   // the raw error: the connection's, the answer's, "Type: text"
    bool operator==(const CatalogFailure&) const = default;
};

// Why one category's list was not brought up to date, for the screens to word.
struct CategoryFailure {
    enum class Reason {
        integrity,         // the download did not match the published digest
        olderVersion,      // the catalog offered a version older than the installed one
        shrank,            // the catalog's list is less than half the installed one
        noConnection,      // refused, reset, unreachable, cut short
        stalled,           // the download stopped answering
        refusedDownload,   // an answer other than 200, or a refused redirect
        serviceRefused,    // the protection service did not take the list
        unexpected,
    };
    Reason reason = Reason::unexpected;
    QString category;
    QString offered;    // olderVersion: the versions; shrank: the entry counts
    QString installed;
    int status = 0;     // refusedDownload: the HTTP status, 0 for a redirect
    QString code;       // serviceRefused: the service's error code
    QString detail;     // the raw error: the connection's, the service's message, the type's name
    bool operator==(const CategoryFailure&) const = default;
};

struct BlocklistSyncReport {
    QStringList updated;
    QStringList unchanged;
    std::vector<std::pair<QString, QString>> failures;   // category -> text, in the order they occurred
    std::vector<CategoryFailure> failureReasons;         // the same failures, as reasons
    // The catalog's failure in the service's own words (for the log) and as a reason.
    std::optional<QString> catalogError;
    std::optional<CatalogFailure> catalogFailure;

    bool hasFailure() const { return catalogError.has_value() || !failures.empty(); }
    std::optional<QString> failureOf(const QString& category) const;
    std::optional<CategoryFailure> failureReasonOf(const QString& category) const;
    bool operator==(const BlocklistSyncReport&) const = default;
};

struct BlocklistServiceSettings {
    QUrl manifestAddress;   // empty: no catalog, nothing is downloaded
    std::function<QString()> storageDirectory;
    std::shared_ptr<platform::TimerSource> timers;
    std::chrono::milliseconds responseTimeout{30000};

    // The application's: the catalog address of the build or environment, the
    // per-user application-support folder, Qt timers, 30 s.
    static BlocklistServiceSettings fromEnvironment();
};

class BlocklistService : public QObject, public std::enable_shared_from_this<BlocklistService> {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kPeriod{6 * 3600};
    static constexpr std::chrono::seconds kRetryBase{60};
    static constexpr int kMaxFailureExponent = 20;

    BlocklistService(AppDatabase& database, EnforcementAdapter& adapter,
                     BlocklistServiceSettings settings = BlocklistServiceSettings::fromEnvironment(),
                     QObject* parent = nullptr);
    // Holds what it runs on for as long as it lives; made shared, it is held
    // in turn by the work it started, until that work has ended.
    BlocklistService(std::shared_ptr<AppDatabase> database, std::shared_ptr<EnforcementAdapter> adapter,
                     BlocklistServiceSettings settings = BlocklistServiceSettings::fromEnvironment(),
                     QObject* parent = nullptr);
    ~BlocklistService() override;

    bool isConfigured() const { return !settings_.manifestAddress.isEmpty(); }
    const QUrl& manifestAddress() const { return settings_.manifestAddress; }

    // Arms the schedule and the applied-document trigger and starts the first
    // pass without waiting for it. Calling it again resets the back-off.
    void start() { startPeriodicRefresh(); }
    void startPeriodicRefresh();
    // A pass when one is due (back in the foreground, after a kid token sync).
    QCoro::Task<void> refreshIfNeeded();

    // One catalog pass. Without onlyCategories, the categories this device needs.
    // Catalog and category failures land in the report; only a failure to read
    // the needed categories reaches the caller.
    QCoro::Task<BlocklistSyncReport> refresh(std::optional<QSet<QString>> onlyCategories = std::nullopt);
    // The device command's pass: waits for a pass in flight, then refresh().
    QCoro::Task<BlocklistSyncReport> refreshOnCommand();
    // Hands every installed list whose file still matches its digest to the service again.
    QCoro::Task<void> reapplyInstalled();
    // The usable artifacts of the manifest, in manifest order; errors go to the caller.
    QCoro::Task<std::vector<BlocklistArtifact>> catalog();
    WatchedQuery<std::vector<LocalBlocklist>> watchInstalled();

    // The report of the last pass started by the schedule or a trigger.
    const std::optional<BlocklistSyncReport>& lastReport() const { return lastReport_; }
    // The last report now, then each new one.
    Stream<std::optional<BlocklistSyncReport>> watchLastReport() const;
    bool passInFlight() const { return inFlight_ != nullptr; }
    // Passes and checks started and not awaited; made shared over shared
    // parts, the service, its adapter and its database stay until they end.
    BackgroundWork& background() { return background_; }

    static CatalogFailure catalogFailureOf(std::exception_ptr error, const QUrl& address);
    // The Portuguese notice of a failed catalog read, as the log writes it.
    static QString catalogFailureNotice(std::exception_ptr error, const QUrl& address);
    static QString describeCatalogFailure(std::exception_ptr error, const QUrl& address);
    // The failure of one category, in the service's words (for the log) and as a reason.
    static QString describe(std::exception_ptr error);
    static CategoryFailure categoryFailureOf(std::exception_ptr error, const QString& category);

signals:
    void lastReportChanged();
    void passFinished();

private:
    QCoro::Task<void> refreshOnce();
    QCoro::Task<void> runPass(std::shared_ptr<platform::Completer<void>> pass);
    void scheduleNext(const BlocklistSyncReport& report);
    void onAppliedChanged(const std::optional<RuleSetDocument>& document);
    void startPassDetached();
    QCoro::Task<bool> somethingMissing();
    QCoro::Task<QSet<QString>> neededCategories();

    QCoro::Task<BlocklistSyncReport> runRefresh(std::optional<QSet<QString>> onlyCategories);
    QCoro::Task<BlocklistManifest> loadManifest();
    QCoro::Task<bool> syncCategory(BlocklistArtifact artifact);
    QCoro::Task<void> fetchArtifactToFile(BlocklistArtifact artifact, std::optional<LocalBlocklist> installed,
                                          QString listPath);
    QCoro::Task<void> deliver(BlocklistArtifact artifact, QString listPath);
    QNetworkAccessManager* http();

    // Held only when the service also holds what it runs on: one built over
    // borrowed parts must not outlive their lender.
    BackgroundWork::Hold holdSelf() { return background_.hold(databaseOwner_ ? weak_from_this().lock() : nullptr); }

    std::shared_ptr<AppDatabase> databaseOwner_;
    std::shared_ptr<EnforcementAdapter> adapterOwner_;
    AppDatabase& database_;
    EnforcementAdapter& adapter_;
    BlocklistServiceSettings settings_;
    QNetworkAccessManager* http_ = nullptr;

    std::optional<std::chrono::milliseconds> period_;
    std::chrono::milliseconds retryBase_{kRetryBase};
    int consecutiveFailures_ = 0;
    std::shared_ptr<void> timer_;
    Subscription appliedSubscription_;
    bool firstAppliedSkipped_ = false;
    QSet<QString> lastSeenInUse_;
    std::shared_ptr<platform::Completer<void>> inFlight_;
    BackgroundWork background_;
    bool rerunRequested_ = false;
    QSet<QString> lastPassNeeded_;
    std::optional<BlocklistSyncReport> lastReport_;
    StreamSource<std::optional<BlocklistSyncReport>> reportSource_;
    AsyncLock files_;
};

// The application's state holders of the block lists.
extern const state::Provider<std::shared_ptr<BlocklistService>> blocklistServiceProvider;
extern const state::Provider<bool> blocklistCatalogConfiguredProvider;
extern const state::Provider<Stream<std::optional<BlocklistSyncReport>>> blocklistLastReportProvider;
extern const state::Provider<WatchedQuery<std::vector<LocalBlocklist>>> installedBlocklistsProvider;

}  // namespace murvello
