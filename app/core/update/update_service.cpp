/*
 * Finds out whether a newer release is published, downloads its package and accepts it once its
 * SHA-256 digest matches the manifest. Control runs from check(), which publishes a status, to
 * download(), which acts if that status is available and has no package path yet. Both run as
 * single flights through runFlight(), so concurrent callers share one run and its result. They
 * meet in status_, which publish() replaces before telling the listeners. Files move through one
 * folder, where a package has a temporary name until it is verified.
 */
#include "core/update/update_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStandardPaths>

#include <exception>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/file_transfer.h"
#include "core/content/catalog_documents.h"
#include "core/update/installed_version.h"
#include "util/files.h"
#include "util/detached.h"

namespace murvello {

const state::Provider<std::shared_ptr<UpdateService>> updateServiceProvider{QStringLiteral("updateServiceProvider")};
const state::Provider<std::shared_ptr<UpdateInstaller>> updateInstallerProvider{
    QStringLiteral("updateInstallerProvider"),
    [](state::Scope&) -> std::shared_ptr<UpdateInstaller> { return std::make_shared<NoopUpdateInstaller>(); }};

namespace {

const QString kRejectedManifest = QStringLiteral("o manifesto de atualização não está no formato esperado");
const QString kRejectedPackage = QStringLiteral("o APK baixado não confere com o manifesto");

UpdateStatus statusOf(UpdateCheckOutcome outcome, const UpdateRelease& release) {
    UpdateStatus status;
    status.outcome = outcome;
    status.release = release;
    return status;
}

// Needs a non-null exception pointer, since rethrowing a null one is undefined. The two project
// errors are caught ahead of std::exception so that their own message is used.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFetchError& e) {
        return e.message();
    } catch (const BlocklistError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("falha desconhecida");
    }
}

}  // namespace

QCoro::Task<QString> defaultUpdateFolder() {
    co_return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("update"));
}

UpdateServiceSettings UpdateServiceSettings::fromEnvironment() {
    UpdateServiceSettings s;
    s.manifestAddress = catalogDocumentAddress(QStringLiteral("updates/estavel/manifest.json"));
    s.installedVersion = installedVersionCode;
    return s;
}

// cleanLeftovers() reads the version back out of this name with a pattern, so the two must change
// together.
QString UpdateService::packageName(qint64 version) { return QStringLiteral("Murvello-%1.apk").arg(version); }

UpdateService::UpdateService(UpdateFolder updateFolder, UpdateServiceSettings settings, QObject* parent)
    : QObject(parent), updateFolder_(std::move(updateFolder)), settings_(std::move(settings)) {
    // Empty callables are replaced here, so the later steps call both without testing them.
    if (!updateFolder_) updateFolder_ = defaultUpdateFolder;
    if (!settings_.installedVersion) settings_.installedVersion = installedVersionCode;
}

UpdateService::~UpdateService() = default;

// A reader that throws counts as an unknown version: checkSteps() then reports unsupported, and
// cleanLeftovers() keeps the packages whose version it can read.
std::optional<qint64> UpdateService::installed() const {
    try {
        return settings_.installedVersion();
    } catch (...) {
        return std::nullopt;
    }
}

// status_ is set first, so a listener that reads it back sees the new value. The returned
// reference is to status_ itself and changes with the next publish.
const UpdateStatus& UpdateService::publish(UpdateStatus status) {
    status_ = std::move(status);
    statuses_.add(status_);
    emit statusChanged();
    return status_;
}

// The final status goes out before the progress is cleared, so listeners already know the outcome
// when the progress disappears.
const UpdateStatus& UpdateService::endDownload(UpdateStatus status) {
    const UpdateStatus& published = publish(std::move(status));
    progress_.add(std::nullopt);
    return published;
}

QCoro::Task<void> UpdateService::start() {
    // Cleaning must end before the check: once a check reports a release as available, a download
    // may begin, and cleaning would delete its partial file.
    auto cleaning = cleanLeftovers();
    co_await std::move(cleaning);
    auto checking = check();
    co_await std::move(checking);
}

QCoro::Task<UpdateStatus> UpdateService::check() {
    return checks_.join([this](SingleFlight<UpdateStatus>::Flight flight) {
        detached(runFlight(checks_, std::move(flight), &UpdateService::checkSteps), "UpdateService.check");
    });
}

// Shared by checks and downloads, which differ in the flight group and the member function passed
// in. finish() has to be reached even after an exception, or the callers that joined the flight
// would be left waiting.
QCoro::Task<void> UpdateService::runFlight(SingleFlight<UpdateStatus>& flights, SingleFlight<UpdateStatus>::Flight pending,
                                           Steps steps) {
    UpdateStatus result;
    try {
        auto running = (this->*steps)();
        result = co_await std::move(running);
    } catch (...) {
        // The steps publish every outcome themselves; this is only a guard.
        result = status_;
    }
    flights.finish(pending, result);
}

QCoro::Task<UpdateStatus> UpdateService::checkSteps() {
    const auto installedNow = installed();
    if (!installedNow) {
        UpdateStatus unsupported;
        unsupported.outcome = UpdateCheckOutcome::unsupported;
        co_return publish(unsupported);
    }
    // Without a manifest address nothing is published and the current status is returned.
    if (settings_.manifestAddress.isEmpty()) co_return status_;

    // Closed, with whatever it still runs, when the check ends.
    auto client = std::make_unique<QNetworkAccessManager>();
    std::optional<UpdateRelease> release;
    std::exception_ptr failure;
    try {
        auto fetching = fetchCatalogDocument(client.get(), settings_.manifestAddress, settings_.manifestTimeout);
        const QByteArray bytes = co_await std::move(fetching);
        // Tested before parsing so that badly encoded bytes get their own message rather than a
        // parser error.
        if (!isStrictUtf8(bytes)) throw CatalogFetchError(QStringLiteral("o manifesto de atualização não é UTF-8"));
        nlohmann::ordered_json manifest;
        try {
            manifest = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
        } catch (const nlohmann::ordered_json::parse_error& e) {
            throw CatalogFetchError(QStringLiteral("o manifesto de atualização não é JSON: ") + QString::fromUtf8(e.what()));
        }
        if (!manifest.is_object()) throw CatalogFetchError(QStringLiteral("o manifesto não é um objeto JSON"));
        release = updateReleaseOf(manifest, settings_.manifestAddress);
        if (!release) {
            // Starts from a blank status, so a release or package path found earlier is dropped,
            // unlike in the failure case below.
            UpdateStatus rejected;
            rejected.outcome = UpdateCheckOutcome::rejected;
            rejected.message = kRejectedManifest;
            co_return publish(rejected);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Copied from the current status, so that a failed fetch keeps the release and package
        // path found earlier. As the outcome is no longer available, download() declines until
        // another check succeeds.
        UpdateStatus failed = status_;
        failed.outcome = UpdateCheckOutcome::failed;
        failed.message = failureText(failure);
        co_return publish(failed);
    }

    // With build 4 installed, a manifest announcing 4 or 3 is up to date and one announcing 5 is
    // available.
    if (release->version <= *installedNow) {
        UpdateStatus upToDate;
        upToDate.outcome = UpdateCheckOutcome::upToDate;
        upToDate.release = release;
        co_return publish(upToDate);
    }
    // A package downloaded in an earlier run can be reused; its path in the status makes the
    // release ready to install and leaves download() nothing to do.
    auto lookup = storedPackage(*release);
    const std::optional<QString> path = co_await std::move(lookup);
    UpdateStatus available;
    available.outcome = UpdateCheckOutcome::available;
    available.release = release;
    available.packagePath = path;
    co_return publish(available);
}

QCoro::Task<std::optional<QString>> UpdateService::storedPackage(UpdateRelease release) {
    try {
        auto folderTask = updateFolder_();
        const QString folder = co_await std::move(folderTask);
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(packageName(release.version));
        const QFileInfo info(path);
        if (!info.exists()) co_return std::nullopt;
        // The cheap size test comes first, so that a file of the wrong length is not hashed.
        if (info.isFile() && info.size() == release.size) {
            auto hashing = sha256OfFile(path);
            const QString digest = co_await std::move(hashing);
            if (digest == release.sha256) co_return path;
        }
        // Anything under this name that fails the test is removed. An exception in these steps
        // also ends as none, so the release is then offered for download.
        removeQuietly(path);
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<UpdateStatus> UpdateService::download() {
    return downloads_.join([this](SingleFlight<UpdateStatus>::Flight flight) {
        detached(runFlight(downloads_, std::move(flight), &UpdateService::downloadSteps), "UpdateService.download");
    });
}

QCoro::Task<UpdateStatus> UpdateService::downloadSteps() {
    // Declining returns the current status without publishing it.
    if (status_.outcome != UpdateCheckOutcome::available || !status_.release || status_.packagePath) co_return status_;
    // Copied because a check may replace status_ while the download is waiting.
    const UpdateRelease release = *status_.release;
    QString partial;
    std::exception_ptr failure;
    try {
        auto client = std::make_unique<QNetworkAccessManager>();
        auto folderTask = updateFolder_();
        const QString folder = co_await std::move(folderTask);
        QDir().mkpath(folder);
        const QString target = QDir(folder).filePath(packageName(release.version));
        // The package gets its final name after its digest has matched, so an interrupted download
        // is recognisable by this suffix, which cleanLeftovers() looks for.
        partial = target + QStringLiteral(".baixando");
        progress_.add(UpdateProgress{0, release.size});

        DownloadOptions options;
        options.responseTimeout = settings_.downloadTimeout;
        // The total comes from the manifest, not from the server's answer. Should more bytes
        // arrive, fraction() stops at 1.
        const qint64 total = release.size;
        StreamSource<std::optional<UpdateProgress>> progress = progress_;
        // Captures a copy of the source instead of the service itself.
        options.onProgress = [progress, total](qint64 received) mutable { progress.add(UpdateProgress{received, total}); };
        auto downloading = downloadToFile(partial, client.get(), release.address, options);
        const QString digest = co_await std::move(downloading);
        if (digest != release.sha256) {
            removeQuietly(partial);
            UpdateStatus rejected = statusOf(UpdateCheckOutcome::rejected, release);
            rejected.message = kRejectedPackage;
            co_return endDownload(rejected);
        }
        // QFile::rename does not overwrite, so a file already at the target would make it fail.
        removeQuietly(target);
        if (!QFile::rename(partial, target)) {
            throw BlocklistFileError(QStringLiteral("não foi possível renomear %1").arg(partial));
        }
        UpdateStatus available = statusOf(UpdateCheckOutcome::available, release);
        available.packagePath = target;
        co_return endDownload(available);
    } catch (...) {
        failure = std::current_exception();
    }
    // Empty when the failure came before the folder was known; there is then no file to remove.
    if (!partial.isEmpty()) {
        removeQuietly(partial);
        removeQuietly(partial + QStringLiteral(".parte"));
    }
    // The release stays in the status for display, but a retry needs a new check first, because
    // download() requires the available outcome.
    UpdateStatus failed = statusOf(UpdateCheckOutcome::failed, release);
    failed.message = failureText(failure);
    co_return endDownload(failed);
}

QCoro::Task<void> UpdateService::cleanLeftovers() {
    try {
        auto folderTask = updateFolder_();
        const QString folder = co_await std::move(folderTask);
        const QDir dir(folder);
        // A missing folder holds no leftovers, and it is not created here.
        if (!dir.exists()) co_return;
        const auto installedNow = installed();
        static const QRegularExpression kPackage(QStringLiteral("^Murvello-(\\d+)\\.apk$"));
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            if (name.endsWith(QStringLiteral(".baixando"))) {
                removeQuietly(dir.filePath(name));
                continue;
            }
            const auto match = kPackage.match(name);
            bool parsed = false;
            const qint64 version = match.hasMatch() ? match.captured(1).toLongLong(&parsed) : 0;
            // With build 4 installed, a package numbered 5 stays, while those numbered 4 or 3 are
            // removed. A name that does not match the pattern, or whose number overflows 64 bits,
            // leaves parsed false and is removed too. If the installed version is unknown,
            // packages with a readable number stay.
            if (parsed && (!installedNow || *installedNow < version)) continue;
            removeQuietly(dir.filePath(name));
        }
    } catch (...) {
        // Silent as a whole: leftovers wait for the next start.
    }
}

}  // namespace murvello
