/*
 * Chooses the content bundle in use and keeps it current. Loading parses the built-in package,
 * then prefers a stored copy from the content folder if that copy is strictly newer. Refreshing
 * starts from the loaded bundle, looks up its package in the manifest, and downloads, checks and
 * stores a newer version before adopting it. Both routes end in publish(), which sets current_ and
 * then notifies the stream and the signal. Loads and refreshes each go through their own single
 * flight, whose outcome is set by the matching run method.
 */
#include "core/content/content_repository.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

#include <exception>

#include "core/blocklists/file_transfer.h"
#include "core/content/catalog_documents.h"
#include "core/content/content_manifest.h"
#include "util/files.h"

namespace murvello {

const state::Provider<std::shared_ptr<ContentRepository>> contentRepositoryProvider{
    QStringLiteral("contentRepositoryProvider")};

namespace {

// Reads and parses a bundle file; none when it cannot be read or is refused.
std::optional<ContentBundle> readBundleFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() has no way to report failure and may return partial data, so the error state is
    // checked before parsing.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    try {
        return parseContentBundle(bytes);
    } catch (const ContentFormatException& e) {
        qWarning().noquote() << "Conteúdo: pacote recusado:" << e.message();
        return std::nullopt;
    }
}

}  // namespace

QCoro::Task<QString> defaultContentFolder() {
    co_return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("content"));
}

ContentRepositorySettings ContentRepositorySettings::fromEnvironment() {
    ContentRepositorySettings s;
    s.manifestAddress = catalogDocumentAddress(QStringLiteral("content/manifest.json"));
    return s;
}

ContentRepository::ContentRepository(ContentTextReader readBuiltIn, ContentFolder contentFolder,
                                     ContentRepositorySettings settings, QObject* parent)
    : QObject(parent),
      readBuiltIn_(std::move(readBuiltIn)),
      contentFolder_(std::move(contentFolder)),
      settings_(std::move(settings)) {
    // An empty function selects the app data folder, so later code can call contentFolder_ without
    // testing it.
    if (!contentFolder_) contentFolder_ = defaultContentFolder;
}

ContentRepository::~ContentRepository() = default;

// A failed load is logged and ends the start without a refresh, because a refresh needs a loaded
// bundle to compare versions with.
QCoro::Task<void> ContentRepository::start() {
    try {
        auto loading = load();
        co_await std::move(loading);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Conteúdo: o pacote embutido não carregou:" << e.what();
        co_return;
    }
    // Started, not awaited: its failures stay inside it.
    refresh();
}

QCoro::Task<ContentBundlePtr> ContentRepository::load() {
    // The task from runLoad() is dropped; its result or exception reaches callers only through the
    // flight, so runLoad() must settle it on every path.
    return loads_.join([this](SingleFlight<ContentBundlePtr>::Flight flight) { runLoad(std::move(flight)); });
}

QCoro::Task<void> ContentRepository::runLoad(SingleFlight<ContentBundlePtr>::Flight pending) {
    try {
        auto parsing = parseContentFrom(readBuiltIn_);
        ContentBundle builtIn = co_await std::move(parsing);
        auto folderTask = contentFolder_();
        const QString folder = co_await std::move(folderTask);
        const QString stored = QDir(folder).filePath(builtIn.package() + QStringLiteral(".json"));

        ContentBundlePtr chosen;
        if (QFileInfo::exists(stored)) {
            auto reading = runOffThread([stored] { return readBundleFile(stored); });
            std::optional<ContentBundle> copy = co_await std::move(reading);
            // The stored copy must be strictly newer. With built-in version 5, a stored 6 is
            // chosen but a stored 5 is deleted; once the app ships 7, the stored 6 is deleted too.
            if (copy && copy->package() == builtIn.package() && copy->version() > builtIn.version()) {
                chosen = std::make_shared<const ContentBundle>(std::move(*copy));
            } else {
                // Corrupt, foreign or not newer: never used again.
                removeQuietly(stored);
            }
        }
        if (!chosen) chosen = std::make_shared<const ContentBundle>(std::move(builtIn));
        // Published before the flight is settled, so current_ is already set when callers waiting
        // on load() continue.
        publish(chosen);
        loads_.keep(pending, chosen);
    } catch (...) {
        loads_.fail(pending, std::current_exception());
    }
}

QCoro::Task<ContentRefreshResult> ContentRepository::refresh() {
    return refreshes_.join(
        [this](SingleFlight<ContentRefreshResult>::Flight flight) { runRefresh(std::move(flight)); });
}

QCoro::Task<void> ContentRepository::runRefresh(SingleFlight<ContentRefreshResult>::Flight pending) {
    try {
        auto steps = refreshSteps();
        co_await std::move(steps);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Conteúdo: atualização do pacote falhou:" << e.what();
    } catch (...) {
        qWarning().noquote() << "Conteúdo: atualização do pacote falhou";
    }
    // Reached after success, an early exit or a logged failure alike, so callers get the same
    // empty result in each case.
    refreshes_.finish(pending, ContentRefreshResult{});
}

QCoro::Task<void> ContentRepository::refreshSteps() {
    // This shared pointer keeps the starting bundle alive across the suspensions below, even if
    // current_ is replaced meanwhile.
    ContentBundlePtr current = current_;
    if (!current) {
        try {
            auto loading = load();
            current = co_await std::move(loading);
        } catch (...) {
            co_return;
        }
    }
    // An empty address turns off downloading, but the load above has still run if nothing was
    // current.
    if (settings_.manifestAddress.isEmpty()) co_return;

    // Closed, with whatever it still runs, when the refresh ends.
    auto client = std::make_unique<QNetworkAccessManager>();
    auto fetching = fetchCatalogDocument(client.get(), settings_.manifestAddress, settings_.timeout);
    const QByteArray bytes = co_await std::move(fetching);
    const auto entry = contentManifestEntry(bytes, current->package());
    if (!entry || current->version() >= entry->version) co_return;

    const QString package = current->package();
    auto folderTask = contentFolder_();
    const QString folder = co_await std::move(folderTask);
    const QString stored = QDir(folder).filePath(package + QStringLiteral(".json"));
    const QString downloading = QDir(folder).filePath(package + QStringLiteral(".baixando"));
    // A relative url is resolved against the manifest's own address: "a.json" beside
    // content/manifest.json becomes content/a.json. An absolute url is used as it is.
    const QUrl address = settings_.manifestAddress.resolved(QUrl(entry->url));
    try {
        DownloadOptions options;
        options.responseTimeout = settings_.timeout;
        options.deadline = settings_.downloadDeadline;
        auto download = downloadToFile(downloading, client.get(), address, options);
        const QString digest = co_await std::move(download);
        if (digest != entry->sha256) {
            qWarning().noquote() << "Conteúdo: o pacote baixado não confere com o manifesto";
            removeQuietly(downloading);
            co_return;
        }
        auto reading = runOffThread([downloading] { return readBundleFile(downloading); });
        std::optional<ContentBundle> bundle = co_await std::move(reading);
        // The file must agree with the manifest entry that announced it: if the entry says 6 and
        // the bundle says 5, it is discarded.
        if (!bundle || bundle->package() != package || bundle->version() != entry->version) {
            removeQuietly(downloading);
            co_return;
        }
        // QFile::rename() will not overwrite an existing file, so the old copy has to go first.
        // The bundle is published only once the rename succeeds.
        removeQuietly(stored);
        if (!QFile::rename(downloading, stored)) {
            removeQuietly(downloading);
            co_return;
        }
        publish(std::make_shared<const ContentBundle>(std::move(*bundle)));
    } catch (...) {
        // Removes what the download left behind, then rethrows so that runRefresh() logs the
        // failure.
        removeQuietly(downloading);
        removeQuietly(downloading + QStringLiteral(".parte"));
        throw;
    }
}

void ContentRepository::publish(ContentBundlePtr bundle) {
    // Set before anyone is notified, so a listener that calls watch() in response already gets the
    // new bundle.
    current_ = bundle;
    adoptions_.add(bundle);
    emit adopted();
}

Stream<ContentBundlePtr> ContentRepository::watch() const {
    const auto source = adoptions_.stream();
    // The returned stream can outlive the repository, so it holds its own copy of the source and a
    // guarded pointer that becomes null on destruction.
    const QPointer<const ContentRepository> self(this);
    return Stream<ContentBundlePtr>([source, self](Stream<ContentBundlePtr>::Listener listener) -> std::shared_ptr<void> {
        // A late subscriber first receives the current bundle, synchronously, and then later
        // adoptions. Before the first load there is nothing to replay.
        if (self && self->current_) listener(self->current_);
        return std::make_shared<Subscription>(source.listen(std::move(listener)));
    });
}

}  // namespace murvello
