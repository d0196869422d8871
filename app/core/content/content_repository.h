#pragma once

// Owns the learning content the app uses: the built-in package, replaced by a
// newer verified copy of the same package downloaded from the catalog bucket.
//
//   ContentRepository content(builtInContentReader(), defaultContentFolder);
//   content.start();              // load, then one refresh, not awaited
//   auto sub = content.watch().listen([](const ContentBundlePtr& b) { ... });
//
// Everything runs on the UI thread; single-flight load and refresh are the only
// coordination. The repository must outlive the work it started.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/content/content_loader.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "util/single_flight.h"

namespace murvello {

// What a refresh completes with: nothing; callers ignore it.
struct ContentRefreshResult {};

using ContentFolder = std::function<QCoro::Task<QString>()>;

// The folder "content" of the per-user application-support folder.
QCoro::Task<QString> defaultContentFolder();

struct ContentRepositorySettings {
    // "content/manifest.json" under the catalog; empty: refreshing is off.
    QUrl manifestAddress;
    // Each wait of a request: the manifest's, and the package's head and chunks.
    std::chrono::milliseconds timeout{30000};
    // A package download as a whole, from its request until the file stands in place.
    std::chrono::milliseconds downloadDeadline{30000};

    // The catalog of the build or the environment, 30 s.
    static ContentRepositorySettings fromEnvironment();
};

class ContentRepository : public QObject {
    Q_OBJECT
public:
    ContentRepository(ContentTextReader readBuiltIn, ContentFolder contentFolder,
                      ContentRepositorySettings settings = ContentRepositorySettings::fromEnvironment(),
                      QObject* parent = nullptr);
    ~ContentRepository() override;

    // Loads, then starts one refresh without waiting; a failed load is
    // swallowed and nothing else happens.
    QCoro::Task<void> start();
    // The load in progress or the one that succeeded; a failed load is
    // forgotten, so the next call tries again.
    QCoro::Task<ContentBundlePtr> load();
    // The refresh in progress, or a new one. Never fails for network, file or
    // format problems.
    QCoro::Task<ContentRefreshResult> refresh();
    // The current bundle first (when there is one), then each adopted one.
    Stream<ContentBundlePtr> watch() const;

    ContentBundlePtr current() const { return current_; }
    const QUrl& manifestAddress() const { return settings_.manifestAddress; }

signals:
    void adopted();

private:
    QCoro::Task<void> runLoad(SingleFlight<ContentBundlePtr>::Flight pending);
    QCoro::Task<void> runRefresh(SingleFlight<ContentRefreshResult>::Flight pending);
    QCoro::Task<void> refreshSteps();
    void publish(ContentBundlePtr bundle);

    ContentTextReader readBuiltIn_;
    ContentFolder contentFolder_;
    ContentRepositorySettings settings_;
    ContentBundlePtr current_;
    SingleFlight<ContentBundlePtr> loads_;
    SingleFlight<ContentRefreshResult> refreshes_;
    StreamSource<ContentBundlePtr> adoptions_;
};

extern const state::Provider<std::shared_ptr<ContentRepository>> contentRepositoryProvider;

}  // namespace murvello
