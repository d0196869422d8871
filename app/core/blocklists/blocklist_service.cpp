/*
 * Keeps the local category lists in step with a published catalog and hands them to the
 * enforcement adapter. A scheduled pass redelivers the lists on disk, finds the categories in use,
 * loads the manifest and syncs the matching entries one by one: check, download, verify, record,
 * deliver. A failure in one category goes into the report and the loop moves on. files_ makes
 * refreshes take turns, while inFlight_ lets callers share one scheduled pass. The timer, a change
 * in the applied rule document or a caller can start a pass.
 */
#include "core/blocklists/blocklist_service.h"

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/catalog_address.h"
#include "core/blocklists/delta_merge.h"
#include "core/blocklists/file_transfer.h"
#include "util/detached.h"
#include "util/files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStringDecoder>

#include <algorithm>

namespace murvello {
namespace blocklist_service {
// Label shared by the two places that start pass work without awaiting it.
constexpr const char* kPassFailed = "Listas de categorias: a passada falhou";
}  // namespace blocklist_service
using blocklist_service::kPassFailed;

namespace {

// The service refuses a path that passes through a symbolic link (a guard
// against a list swapped under it), and the data folder itself may be reached
// through one: it is handed the file's real path.
QString resolvedListPath(const QString& path) {
    // canonicalFilePath() is empty for a file that does not exist; the path as given is used then.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

void debugLine(const QString& text) {
    qDebug().noquote() << QStringLiteral("Catálogo de categorias: ") + text;
}

QSet<QString> toSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

}  // namespace

// runRefresh() keeps at most one entry per category name, so the first match is the only one.
std::optional<QString> BlocklistSyncReport::failureOf(const QString& category) const {
    for (const auto& [name, text] : failures)
        if (name == category) return text;
    return std::nullopt;
}

std::optional<CategoryFailure> BlocklistSyncReport::failureReasonOf(const QString& category) const {
    for (const CategoryFailure& failure : failureReasons)
        if (failure.category == category) return failure;
    return std::nullopt;
}

BlocklistServiceSettings BlocklistServiceSettings::fromEnvironment() {
    BlocklistServiceSettings s;
    s.manifestAddress = catalogManifestAddress();
    s.storageDirectory = blocklist_catalog::defaultStorageDirectory;
    s.timers = platform::systemTimerSource();
    return s;
}

BlocklistService::BlocklistService(AppDatabase& database, EnforcementAdapter& adapter,
                                   BlocklistServiceSettings settings, QObject* parent)
    : QObject(parent), database_(database), adapter_(adapter), settings_(std::move(settings)) {
    // Later code calls both of these without a check, so empty settings get their defaults here.
    if (!settings_.storageDirectory) settings_.storageDirectory = blocklist_catalog::defaultStorageDirectory;
    if (!settings_.timers) settings_.timers = platform::systemTimerSource();
}

BlocklistService::BlocklistService(std::shared_ptr<AppDatabase> database, std::shared_ptr<EnforcementAdapter> adapter,
                                   BlocklistServiceSettings settings, QObject* parent)
    : BlocklistService(*database, *adapter, std::move(settings), parent) {
    // The delegated constructor binds references to the two objects; keeping the shared pointers
    // makes those objects live as long as the service needs them.
    databaseOwner_ = std::move(database);
    adapterOwner_ = std::move(adapter);
}

BlocklistService::~BlocklistService() = default;

QNetworkAccessManager* BlocklistService::http() {
    // Created on first use and parented to the service, which deletes it on its own destruction.
    if (!http_) http_ = new QNetworkAccessManager(this);
    return http_;
}

// --- failure texts --------------------------------------------------------------

QString BlocklistService::describe(std::exception_ptr error) {
    // Rethrowing lets the handlers sort the error by type. Kinds without a handler here, such as
    // format, type, address and file errors, reach the last line and are shown by type name only.
    try {
        std::rethrow_exception(error);
    } catch (const BlocklistIntegrityException& e) {
        return e.message();
    } catch (const BlocklistRefusal& e) {
        return e.message();
    } catch (const BlocklistNetworkError& e) {
        // The operating system's own wording is preferred; the general message serves when there
        // is none.
        const QString detail = e.osMessage().isEmpty() ? e.message() : e.osMessage();
        return QStringLiteral("Sem conexão para baixar esta categoria (%1). A lista anterior continua valendo.").arg(detail);
    } catch (const BlocklistTimeoutError&) {
        return QStringLiteral("O download parou no meio e foi abandonado. A lista anterior continua valendo.");
    } catch (const BlocklistHttpError& e) {
        return QStringLiteral("O servidor recusou o download: ") + e.message();
    } catch (const EnforcementException& e) {
        return e.message();
    } catch (...) {
    }
    return QStringLiteral("Falha inesperada ao atualizar (%1).").arg(errorTypeName(error));
}

CatalogFailure BlocklistService::catalogFailureOf(std::exception_ptr error, const QUrl& address) {
    CatalogFailure failure;
    failure.host = address.host();
    // The handlers for specific kinds must stay above std::exception, because every BlocklistError
    // is one and would be caught there first.
    try {
        std::rethrow_exception(error);
    } catch (const BlocklistNetworkError& e) {
        failure.reason = e.isHostLookup() ? CatalogFailure::Reason::hostLookup : CatalogFailure::Reason::noAnswer;
        failure.detail = e.osMessage().isEmpty() ? e.message() : e.osMessage();
    } catch (const BlocklistHttpError& e) {
        // A status above 0 is a real HTTP answer; 0 or less marks a redirect that was not
        // followed.
        failure.reason = e.status() > 0 ? CatalogFailure::Reason::httpStatus : CatalogFailure::Reason::redirectRefused;
        failure.status = e.status();
        failure.detail = e.message();
    } catch (const BlocklistFormatError&) {
        failure.reason = CatalogFailure::Reason::badFormat;
    } catch (const BlocklistTimeoutError&) {
        failure.reason = CatalogFailure::Reason::timeout;
    } catch (const std::exception& e) {
        // reason keeps its initial value here, and the detail carries the type name with the
        // message, as in "TypeError: ...".
        failure.detail = QStringLiteral("%1: %2").arg(errorTypeName(error), QString::fromUtf8(e.what()));
    } catch (...) {
        failure.detail = QStringLiteral("%1: ").arg(errorTypeName(error));
    }
    return failure;
}

// Sorts the same error as describe() does, but into a reason with its separate values, so that a
// screen can word it itself. A kind without a handler leaves reason at its initial value and puts
// the type name in detail.
CategoryFailure BlocklistService::categoryFailureOf(std::exception_ptr error, const QString& category) {
    CategoryFailure failure;
    failure.category = category;
    try {
        std::rethrow_exception(error);
    } catch (const BlocklistIntegrityException&) {
        failure.reason = CategoryFailure::Reason::integrity;
    } catch (const BlocklistRefusal& e) {
        failure.reason = e.kind() == BlocklistRefusal::Kind::olderVersion ? CategoryFailure::Reason::olderVersion
                                                                          : CategoryFailure::Reason::shrank;
        // For an older version these two hold version texts; for a shrunken list they hold the
        // entry counts as text.
        failure.offered = e.offered();
        failure.installed = e.installed();
    } catch (const BlocklistNetworkError& e) {
        failure.reason = CategoryFailure::Reason::noConnection;
        failure.detail = e.osMessage().isEmpty() ? e.message() : e.osMessage();
    } catch (const BlocklistTimeoutError&) {
        failure.reason = CategoryFailure::Reason::stalled;
    } catch (const BlocklistHttpError& e) {
        failure.reason = CategoryFailure::Reason::refusedDownload;
        failure.status = e.status();
        failure.detail = e.message();
    } catch (const EnforcementException& e) {
        failure.reason = CategoryFailure::Reason::serviceRefused;
        failure.code = e.code();
        failure.detail = e.message();
    } catch (...) {
        failure.detail = errorTypeName(error);
    }
    return failure;
}

QString BlocklistService::describeCatalogFailure(std::exception_ptr error, const QUrl& address) {
    const CatalogFailure failure = catalogFailureOf(error, address);
    // An address may have no host part, and the sentence still needs a subject.
    const QString host = failure.host.isEmpty() ? QStringLiteral("o servidor do catálogo") : failure.host;
    switch (failure.reason) {
    case CatalogFailure::Reason::hostLookup:
        return QStringLiteral("o aparelho não conseguiu resolver o endereço %1 (DNS)").arg(host);
    case CatalogFailure::Reason::noAnswer: return QStringLiteral("%1 não respondeu (%2)").arg(host, failure.detail);
    case CatalogFailure::Reason::httpStatus:
    case CatalogFailure::Reason::redirectRefused: return QStringLiteral("o servidor respondeu ") + failure.detail;
    case CatalogFailure::Reason::badFormat: return QStringLiteral("o catálogo veio num formato inesperado");
    case CatalogFailure::Reason::timeout: return QStringLiteral("o servidor demorou demais para responder");
    // These two have no wording of their own and leave the switch for the general text below.
    case CatalogFailure::Reason::notConfigured:
    case CatalogFailure::Reason::unexpected: break;
    }
    return QStringLiteral("falha inesperada (%1)").arg(failure.detail);
}

QString BlocklistService::catalogFailureNotice(std::exception_ptr error, const QUrl& address) {
    return QStringLiteral("Não foi possível buscar o catálogo de categorias agora: %1. "
                          "As listas já baixadas continuam valendo.")
        .arg(describeCatalogFailure(error, address));
}

// --- the catalog pass -------------------------------------------------------------

QCoro::Task<BlocklistManifest> BlocklistService::loadManifest() {
    auto download = downloadBytes(http(), settings_.manifestAddress, settings_.responseTimeout);
    const QByteArray body = co_await std::move(download);
    // The decoder only checks the bytes; the parser below reads the original body. Being
    // stateless, it reports a character cut off at the end as an error instead of waiting for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    (void)QString(decoder(body));
    if (decoder.hasError()) throw BlocklistFormatError(QStringLiteral("manifesto não é UTF-8 válido"));
    nlohmann::json document;
    try {
        // The parser's own exception is turned into a BlocklistFormatError, so that
        // catalogFailureOf() files it as a bad format instead of an unexpected failure.
        document = nlohmann::json::parse(body.constData(), body.constData() + body.size());
    } catch (const nlohmann::json::exception& e) {
        throw BlocklistFormatError(QStringLiteral("manifesto malformado: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!document.is_object()) throw BlocklistFormatError(QStringLiteral("manifesto não é um objeto JSON"));
    // A value of the wrong JSON type throws BlocklistTypeError from here, which catalogFailureOf()
    // reports under its type name.
    BlocklistManifest manifest = BlocklistManifest::fromJson(document);
    co_return manifest;
}

// Loads the manifest afresh on each call and lets failures through to the caller as exceptions,
// whereas runRefresh() turns them into report fields.
QCoro::Task<std::vector<BlocklistArtifact>> BlocklistService::catalog() {
    auto load = loadManifest();
    const BlocklistManifest manifest = co_await std::move(load);
    co_return manifest.artifacts;
}

WatchedQuery<std::vector<LocalBlocklist>> BlocklistService::watchInstalled() {
    return database_.watchBlocklists();
}

QCoro::Task<BlocklistSyncReport> BlocklistService::refresh(std::optional<QSet<QString>> onlyCategories) {
    // Two passes never work on the same files at once: the second waits its
    // turn (and fails, touching nothing, if the service goes meanwhile).
    auto turn = files_.lock();
    co_await std::move(turn);
    // The lock is released by hand on both ways out; a pass that kept it would leave the next
    // refresh waiting for good.
    try {
        auto run = runRefresh(std::move(onlyCategories));
        BlocklistSyncReport report = co_await std::move(run);
        files_.unlock();
        co_return report;
    } catch (...) {
        files_.unlock();
        throw;
    }
}

QCoro::Task<BlocklistSyncReport> BlocklistService::refreshOnCommand() {
    // The local copy keeps the completer alive while this waits, since runPass() clears the member
    // before completing it. The command then runs its own refresh, whatever the scheduled pass
    // achieved.
    if (auto pass = inFlight_) {
        try {
            co_await *pass;
        } catch (...) {
            // The scheduled pass's own failure is not this command's.
        }
    }
    auto run = refresh();
    BlocklistSyncReport report = co_await std::move(run);
    co_return report;
}

QCoro::Task<BlocklistSyncReport> BlocklistService::runRefresh(std::optional<QSet<QString>> onlyCategories) {
    BlocklistSyncReport report;
    // Without a configured catalog the report says so and the work ends before the database, the
    // adapter or the network is touched.
    if (!isConfigured()) {
        report.catalogError = QStringLiteral(
            "O catálogo de categorias prontas não foi configurado nesta versão do aplicativo. "
            "Você ainda pode bloquear aplicativos e endereços um a um.");
        report.catalogFailure = CatalogFailure{CatalogFailure::Reason::notConfigured, {}, 0, {}};
        co_return report;
    }
    // No set means the categories in use now. An empty set, given or found, ends the pass with a
    // blank report and no download.
    QSet<QString> wanted;
    if (onlyCategories) {
        wanted = *onlyCategories;
    } else {
        auto needed = neededCategories();
        wanted = co_await std::move(needed);
    }
    if (wanted.isEmpty()) co_return report;

    BlocklistManifest manifest;
    // A catalog that cannot be loaded ends the refresh with a filled report instead of an
    // exception, so runPass() goes on to schedule the next attempt.
    try {
        auto load = loadManifest();
        manifest = co_await std::move(load);
    } catch (...) {
        const QString notice = catalogFailureNotice(std::current_exception(), settings_.manifestAddress);
        debugLine(notice);
        report.catalogError = notice;
        report.catalogFailure = catalogFailureOf(std::current_exception(), settings_.manifestAddress);
        co_return report;
    }

    // Pointers into the manifest, which outlives the loop: sorting the
    // artifacts themselves has GCC at -O1 flag their optional members as
    // maybe uninitialised inside std::stable_sort's rotations.
    std::vector<const BlocklistArtifact*> chosen;
    // Categories outside the wanted set are skipped. A wanted one that the manifest lacks appears
    // in none of the report's lists.
    for (const BlocklistArtifact& a : manifest.artifacts)
        if (wanted.contains(a.name)) chosen.push_back(&a);
    // Small lists first, so small categories take effect before a large download.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const BlocklistArtifact* x, const BlocklistArtifact* y) { return x->entryCount < y->entryCount; });

    for (const BlocklistArtifact* chosenArtifact : chosen) {
        const BlocklistArtifact& artifact = *chosenArtifact;
        // Each category has its own try block, so a failed one is noted and the loop goes on to
        // the next.
        try {
            auto sync = syncCategory(artifact);
            const bool installed = co_await std::move(sync);
            (installed ? report.updated : report.unchanged).append(artifact.name);
        } catch (...) {
            const QString text = describe(std::current_exception());
            const CategoryFailure reason = categoryFailureOf(std::current_exception(), artifact.name);
            debugLine(artifact.name + QStringLiteral(": ") + text);
            // The manifest may name a category twice; the later failure then replaces the earlier
            // one. failures and failureReasons grow together, so an index found in the first is
            // good for the second.
            auto same = std::find_if(report.failures.begin(), report.failures.end(),
                                     [&](const auto& f) { return f.first == artifact.name; });
            if (same != report.failures.end()) {
                same->second = text;
                report.failureReasons[static_cast<std::size_t>(same - report.failures.begin())] = reason;
            } else {
                report.failures.emplace_back(artifact.name, text);
                report.failureReasons.push_back(reason);
            }
        }
    }
    co_return report;
}

// Returns true when a new file was installed and false when the one on disk was already current;
// refusals and failures throw. The artifact is taken by value so that the coroutine owns its copy
// across the waits.
QCoro::Task<bool> BlocklistService::syncCategory(BlocklistArtifact artifact) {
    auto row = database_.blocklist(artifact.name);
    const std::optional<LocalBlocklist> installed = co_await std::move(row);
    const QString listPath = blocklist_catalog::fileFor(settings_.storageDirectory(), artifact.name);

    if (installed) {
        // An equal version passes, so a damaged or missing file can be fetched again. With "a.9"
        // offered and "a.10" installed, 9 < 10 and the offer is refused.
        if (blocklist_catalog::compareVersions(artifact.version, installed->version) < 0) {
            throw BlocklistRefusal(QStringLiteral("O catálogo ofereceu \"%1\" na versão %2, anterior à %3 já instalada. "
                                                  "A lista instalada foi mantida.")
                                       .arg(artifact.name, artifact.version, installed->version),
                                   BlocklistRefusal::Kind::olderVersion, artifact.version, installed->version);
        }
        // With 1000 entries installed, an offer of 499 is refused and one of 500 goes through. An
        // installed count of 0 gives nothing to compare with and skips the check.
        if (installed->entryCount > 0 &&
            static_cast<double>(artifact.entryCount) < static_cast<double>(installed->entryCount) / 2.0) {
            throw BlocklistRefusal(
                QStringLiteral("A lista de \"%1\" encolheu de %2 para %3 entradas. A instalada foi mantida — uma queda "
                               "desse tamanho costuma ser fonte quebrada, não faxina.")
                    .arg(artifact.name)
                    .arg(installed->entryCount)
                    .arg(artifact.entryCount),
                BlocklistRefusal::Kind::shrank, QString::number(artifact.entryCount),
                QString::number(installed->entryCount));
        }
        // The file itself is hashed instead of relying on the row. A missing file or another
        // digest falls through to a fresh download of the same version.
        if (installed->version == artifact.version && QFileInfo::exists(listPath)) {
            auto digest = sha256OfFile(listPath);
            const QString current = co_await std::move(digest);
            if (current == artifact.sha256) {
                // The right file is on disk but was not marked as applied, so only the delivery is
                // repeated. The category still counts as unchanged.
                if (!installed->appliedAt) {
                    auto delivery = deliver(artifact, listPath);
                    co_await std::move(delivery);
                }
                co_return false;
            }
        }
    }

    // The order matters: the file is put in place, then its row is saved, then the list is
    // delivered. If the adapter throws, file and row already agree, and a later pass need not
    // download them again.
    auto fetch = fetchArtifactToFile(artifact, installed, listPath);
    co_await std::move(fetch);
    auto save = database_.saveBlocklist(
        BlocklistDownload{artifact.name, artifact.entryCount, listPath, artifact.sha256, artifact.version});
    co_await std::move(save);
    auto delivery = deliver(artifact, listPath);
    co_await std::move(delivery);
    co_return true;
}

QCoro::Task<void> BlocklistService::fetchArtifactToFile(BlocklistArtifact artifact,
                                                        std::optional<LocalBlocklist> installed, QString listPath) {
    // New content is built beside the list and renamed over it only once its digest matches, so
    // the old list stays usable until then.
    const QString candidate = listPath + QStringLiteral(".novo");
    // A delta fits one starting version only. With deltaFrom "a.4" it is used when "a.4" is the
    // installed version and its file still exists; otherwise the full list is fetched.
    const bool deltaApplies = artifact.deltaUrl && !artifact.deltaUrl->isEmpty() && artifact.deltaFrom && installed &&
                              installed->version == *artifact.deltaFrom && QFileInfo::exists(listPath);
    if (deltaApplies) {
        const QString deltaPath = listPath + QStringLiteral(".delta");
        // Set only when the merged file has replaced the list. Each other outcome, thrown or not,
        // leaves it false and leads to the full download.
        bool current = false;
        try {
            const QUrl address = blocklist_catalog::resolve(*artifact.deltaUrl, settings_.manifestAddress);
            DownloadOptions options;
            options.responseTimeout = settings_.responseTimeout;
            auto download = downloadToFile(deltaPath, http(), address, options);
            co_await std::move(download);
            auto merge = applyDeltaByMerge(listPath, deltaPath, candidate);
            const QString merged = co_await std::move(merge);
            removeQuietly(deltaPath);
            // The merge result must match the digest of the full list, so a delta that leads to
            // other content is not installed.
            if (merged == artifact.sha256) {
                std::error_code ec;
                std::filesystem::rename(std::filesystem::path(QFile::encodeName(candidate).toStdString()),
                                        std::filesystem::path(QFile::encodeName(listPath).toStdString()), ec);
                current = !ec;
            }
        } catch (...) {
            // A delta is only a shortcut: whatever went wrong, the full list follows.
        }
        if (current) co_return;
        // The attempt may have stopped at any step, so the delta, the merged file and their
        // partial copies are all removed before candidate is written again.
        removeQuietly(deltaPath);
        removeQuietly(deltaPath + QStringLiteral(".parte"));
        removeQuietly(candidate);
        removeQuietly(candidate + QStringLiteral(".parte"));
    }

    const QUrl address = blocklist_catalog::resolve(artifact.url, settings_.manifestAddress);
    DownloadOptions options;
    options.responseTimeout = settings_.responseTimeout;
    QString digest;
    try {
        auto download = downloadToFile(candidate, http(), address, options);
        digest = co_await std::move(download);
    } catch (...) {
        // Nothing half-written stays beside the list after a failed category.
        removeQuietly(candidate + QStringLiteral(".parte"));
        throw;
    }
    // The digest is checked before the rename, so on a mismatch only the candidate is lost and the
    // list in use is not touched.
    if (digest != artifact.sha256) {
        removeQuietly(candidate);
        throw BlocklistIntegrityException(artifact.name, artifact.sha256, digest);
    }
    // With an error code, rename() reports failure without throwing, which leaves room to remove
    // the candidate and raise an error that names the file.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(candidate).toStdString()),
                            std::filesystem::path(QFile::encodeName(listPath).toStdString()), ec);
    if (ec) {
        removeQuietly(candidate);
        throw BlocklistFileError(
            QStringLiteral("não foi possível renomear %1: %2").arg(candidate, QString::fromStdString(ec.message())));
    }
}

// The row is marked only after the adapter's update has completed. If that throws, the mark is not
// reached, and the exception goes to the caller to be recorded for the category.
QCoro::Task<void> BlocklistService::deliver(BlocklistArtifact artifact, QString listPath) {
    auto update =
        adapter_.updateBlocklist(artifact.name, resolvedListPath(listPath), artifact.sha256, artifact.version);
    co_await std::move(update);
    auto mark = database_.markBlocklistApplied(artifact.name);
    co_await std::move(mark);
}

// Hands the lists already on disk to the adapter again without using the network. It sends those
// whose file still matches the recorded digest, whether or not they were marked as applied before.
QCoro::Task<void> BlocklistService::reapplyInstalled() {
    auto rows = database_.blocklists();
    const std::vector<LocalBlocklist> installed = co_await std::move(rows);
    for (const LocalBlocklist& row : installed) {
        // The error code separates a file that is absent, which is skipped, from one that could
        // not be checked, which throws and ends the pass.
        std::error_code ec;
        const bool exists = std::filesystem::exists(std::filesystem::path(QFile::encodeName(row.localPath).toStdString()), ec);
        if (ec)
            throw BlocklistFileError(
                QStringLiteral("não foi possível verificar %1: %2").arg(row.localPath, QString::fromStdString(ec.message())));
        if (!exists) continue;
        auto digest = sha256OfFile(row.localPath);
        const QString current = co_await std::move(digest);
        // A file that no longer matches its row is not delivered. syncCategory() compares digests
        // too, and downloads the list again if the catalog still offers that version.
        if (current != row.sha256) continue;
        // Only the adapter's own exceptions are swallowed, one row at a time; a database failure
        // still ends the pass.
        try {
            auto update =
                adapter_.updateBlocklist(row.category, resolvedListPath(row.localPath), row.sha256, row.version);
            co_await std::move(update);
            auto mark = database_.markBlocklistApplied(row.category);
            co_await std::move(mark);
        } catch (const EnforcementException&) {
            // The service is away: the next pass tries again.
        }
    }
}

// --- schedule and triggers -----------------------------------------------------------

Stream<std::optional<BlocklistSyncReport>> BlocklistService::watchLastReport() const {
    const Stream<std::optional<BlocklistSyncReport>> changes = reportSource_.stream();
    const BlocklistService* self = this;
    return Stream<std::optional<BlocklistSyncReport>>(
        [changes, self](Stream<std::optional<BlocklistSyncReport>>::Listener listener) -> std::shared_ptr<void> {
            // A new listener first gets the latest report, or an empty optional before any pass,
            // and then the changes. The call comes before the subscription because the listener is
            // moved into it.
            listener(self->lastReport_);
            return std::make_shared<Subscription>(changes.listen(std::move(listener)));
        });
}

QCoro::Task<QSet<QString>> BlocklistService::neededCategories() {
    auto stateTask = adapter_.state();
    const EnforcementState state = co_await std::move(stateTask);
    // The adapter's answer wins whenever it gives one, even an empty set. Only without an answer
    // does the applied document in the database decide, and no document means no categories.
    if (state.categoriesInUse) {
        const QSet<QString> fromService = toSet(*state.categoriesInUse);
        co_return fromService;
    }
    auto applied = database_.appliedDocument();
    const std::optional<RuleSetDocument> document = co_await std::move(applied);
    const QSet<QString> fromDocument = document ? toSet(document->categoriesInUse()) : QSet<QString>();
    co_return fromDocument;
}

QCoro::Task<bool> BlocklistService::somethingMissing() {
    auto neededTask = neededCategories();
    const QSet<QString> needed = co_await std::move(neededTask);
    if (needed.isEmpty()) co_return false;
    auto rows = database_.blocklists();
    const std::vector<LocalBlocklist> installed = co_await std::move(rows);
    // Only rows marked as applied count as delivered, so a list that was downloaded but not
    // accepted is still missing. Needed {a, b} with delivered {a} leaves {b}, and the result is
    // true.
    QSet<QString> delivered;
    for (const LocalBlocklist& row : installed)
        if (row.appliedAt) delivered.insert(row.category);
    const bool missing = !(needed - delivered).isEmpty();
    co_return missing;
}

void BlocklistService::startPeriodicRefresh() {
    period_ = std::chrono::duration_cast<std::chrono::milliseconds>(kPeriod);
    retryBase_ = std::chrono::duration_cast<std::chrono::milliseconds>(kRetryBase);
    consecutiveFailures_ = 0;
    // Dropping the old timer and subscription first lets this be called again without doubling
    // either. The skip flag is cleared before listening because the new subscription starts with
    // the current document once more.
    timer_.reset();
    appliedSubscription_.cancel();
    firstAppliedSkipped_ = false;
    appliedSubscription_ = database_.watchAppliedDocument().listen(
        this,
        [this](const std::optional<RuleSetDocument>& document) {
            // The first value is the document as it stands at start; only changes count.
            if (!firstAppliedSkipped_) {
                firstAppliedSkipped_ = true;
                return;
            }
            onAppliedChanged(document);
        },
        [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Listas de categorias: documento aplicado ilegível:" << e.what();
            }
        });
    startPassDetached();
}

QCoro::Task<void> BlocklistService::refreshOnce() {
    // inFlight_ is set before the work starts, so a caller who arrives during the pass joins it
    // instead of starting a second one.
    if (!inFlight_) {
        auto pass = platform::Completer<void>::create();
        inFlight_ = pass;
        // Started, not awaited here: everyone who asks shares the completer.
        detached(
            [](BlocklistService* self, std::shared_ptr<platform::Completer<void>> p,
               BackgroundWork::Hold hold) -> QCoro::Task<void> {
                co_await self->runPass(p);
                (void)hold;
            }(this, pass, holdSelf()),
            kPassFailed);
    }
    auto pass = inFlight_;
    co_await *pass;
}

void BlocklistService::startPassDetached() {
    detached(
        [](BlocklistService* self, BackgroundWork::Hold hold) -> QCoro::Task<void> {
            co_await self->refreshOnce();
            (void)hold;
        }(this, holdSelf()),
        kPassFailed);
}

QCoro::Task<void> BlocklistService::runPass(std::shared_ptr<platform::Completer<void>> pass) {
    try {
        // Redelivery comes first, so lists already on disk reach the adapter even when the catalog
        // cannot be loaded afterwards.
        auto reapply = reapplyInstalled();
        co_await std::move(reapply);
        auto neededTask = neededCategories();
        const QSet<QString> needed = co_await std::move(neededTask);
        auto refreshTask = refresh(needed);
        const BlocklistSyncReport report = co_await std::move(refreshTask);
        scheduleNext(report);
        // The members are updated before the stream and the signal fire, so a listener that reads
        // them sees this pass and not the one before.
        lastReport_ = report;
        lastPassNeeded_ = needed;
        reportSource_.add(lastReport_);
        emit lastReportChanged();
    } catch (...) {
        // The schedule stops here until a trigger starts a pass.
        inFlight_.reset();
        emit passFinished();
        pass->fail(std::current_exception());
        co_return;
    }
    // Cleared before the signal and the completer, so whoever wakes up finds no pass running and
    // can start a new one.
    inFlight_.reset();
    const bool rerun = std::exchange(rerunRequested_, false);
    emit passFinished();
    pass->complete();
    if (rerun) {
        // Folded requests from during the pass: one more pass, only for what it did not cover.
        QPointer<BlocklistService> self(this);
        auto neededTask = neededCategories();
        const QSet<QString> now = co_await std::move(neededTask);
        // The service may have gone during the wait, so self is tested before any member is read.
        // If the pass covered {a} and {a, b} is needed now, {b} remains and a new pass starts;
        // with {a} alone nothing does.
        if (self && !(now - lastPassNeeded_).isEmpty() && !inFlight_) startPassDetached();
    }
}

void BlocklistService::scheduleNext(const BlocklistSyncReport& report) {
    // period_ is set by startPeriodicRefresh(); a pass started before that call leaves no timer
    // behind.
    if (!period_) return;
    std::chrono::milliseconds delay = *period_;
    if (!report.hasFailure()) {
        consecutiveFailures_ = 0;
    } else {
        // The wait doubles with each failure in a row: 1, 2, then 4 times retryBase_, but not
        // beyond the normal period. The counter stops at kMaxFailureExponent, which bounds the
        // shift, and a report without failures sets it back to 0.
        const auto backOff = retryBase_ * (std::int64_t(1) << consecutiveFailures_);
        delay = std::min(*period_, backOff);
        if (consecutiveFailures_ < kMaxFailureExponent) ++consecutiveFailures_;
    }
    // A pass can start without the timer having fired, so the earlier one is dropped to keep a
    // single pass scheduled.
    timer_.reset();
    timer_ = settings_.timers->schedule(delay, [this] { startPassDetached(); });
}

void BlocklistService::onAppliedChanged(const std::optional<RuleSetDocument>& document) {
    const QSet<QString> used = document ? toSet(document->categoriesInUse()) : QSet<QString>();
    // Only categories that were not in use before matter; removing one starts nothing. The
    // document skipped at start is not recorded in lastSeenInUse_, so the first change may count
    // old categories as added too, and somethingMissing() then decides whether there is work.
    const QSet<QString> added = used - lastSeenInUse_;
    lastSeenInUse_ = used;
    if (added.isEmpty()) return;
    // The running pass may have read its categories before this change. The flag makes runPass()
    // compare again at its end, and several changes fold into one check.
    if (inFlight_) {
        rerunRequested_ = true;
        return;
    }
    detached(
        [](BlocklistService* self, BackgroundWork::Hold hold) -> QCoro::Task<void> {
            auto check = self->somethingMissing();
            const bool missing = co_await std::move(check);
            if (missing) self->startPassDetached();
            (void)hold;
        }(this, holdSelf()),
        "Listas de categorias: verificação falhou");
}

QCoro::Task<void> BlocklistService::refreshIfNeeded() {
    // This returns when the running pass ends and does not wait for the extra pass that the flag
    // may bring. A failure of the running pass reaches the caller here.
    if (auto pass = inFlight_) {
        rerunRequested_ = true;
        co_await *pass;
        co_return;
    }
    // After a clean report a new pass runs only if a needed category is undelivered. With no
    // report yet, or one with failures, the check is skipped and a pass is run at once.
    if (lastReport_ && !lastReport_->hasFailure()) {
        auto check = somethingMissing();
        const bool missing = co_await std::move(check);
        if (!missing) co_return;
    }
    auto once = refreshOnce();
    co_await std::move(once);
}

// --- state holders -------------------------------------------------------------------

const state::Provider<std::shared_ptr<BlocklistService>> blocklistServiceProvider{
    QStringLiteral("blocklistServiceProvider")};

const state::Provider<bool> blocklistCatalogConfiguredProvider{
    QStringLiteral("blocklistCatalogConfiguredProvider"),
    [](state::Scope& scope) { return scope.read(blocklistServiceProvider)->isConfigured(); }};

// The stream begins with the latest report, so a screen opened between passes has something to
// show without waiting for the next one.
const state::Provider<Stream<std::optional<BlocklistSyncReport>>> blocklistLastReportProvider{
    QStringLiteral("blocklistLastReportProvider"),
    [](state::Scope& scope) { return scope.read(blocklistServiceProvider)->watchLastReport(); }};

const state::Provider<WatchedQuery<std::vector<LocalBlocklist>>> installedBlocklistsProvider{
    QStringLiteral("installedBlocklistsProvider"),
    [](state::Scope& scope) { return scope.read(blocklistServiceProvider)->watchInstalled(); }};

}  // namespace murvello
