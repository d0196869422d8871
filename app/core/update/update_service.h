#pragma once

// Finds out whether a newer build is published, downloads and verifies its
// package on request, and keeps at most the verified package of a newer
// release in its folder. Packages are never run on this platform: the
// installer reports that it cannot install.
//
//   UpdateService updates(defaultUpdateFolder);
//   updates.start();                    // clean-up, then a check; not awaited
//   ... on every return to the foreground: updates.check();
//
// Everything runs on the UI thread. The service must outlive the work it started.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/update/update_models.h"
#include "util/single_flight.h"

namespace murvello {

using UpdateFolder = std::function<QCoro::Task<QString>()>;

// The folder "update" of the per-user application-support folder.
QCoro::Task<QString> defaultUpdateFolder();

struct UpdateServiceSettings {
    // "updates/estavel/manifest.json" under the catalog; empty: nothing is fetched.
    QUrl manifestAddress;
    std::function<std::optional<qint64>()> installedVersion;
    std::chrono::milliseconds manifestTimeout{20000};
    std::chrono::milliseconds downloadTimeout{30000};

    // The catalog of the build or the environment, the running build's number.
    static UpdateServiceSettings fromEnvironment();
};

class UpdateService : public QObject {
    Q_OBJECT
public:
    explicit UpdateService(UpdateFolder updateFolder, UpdateServiceSettings settings = UpdateServiceSettings::fromEnvironment(),
                           QObject* parent = nullptr);
    ~UpdateService() override;

    // Removes leftovers, then checks.
    QCoro::Task<void> start();
    // The check in progress, or a new one; completes with the status it published.
    QCoro::Task<UpdateStatus> check();
    // The download in progress, or a new one; completes with the resulting status.
    QCoro::Task<UpdateStatus> download();

    const UpdateStatus& status() const { return status_; }
    // Every status published from now on (the current one is not replayed).
    Stream<UpdateStatus> watch() const { return statuses_.stream(); }
    // A value per received chunk; none once a download has ended.
    Stream<std::optional<UpdateProgress>> watchProgress() const { return progress_.stream(); }

    static QString packageName(qint64 version);

signals:
    void statusChanged();

private:
    using Steps = QCoro::Task<UpdateStatus> (UpdateService::*)();
    QCoro::Task<void> runFlight(SingleFlight<UpdateStatus>& flights, SingleFlight<UpdateStatus>::Flight pending,
                                Steps steps);
    QCoro::Task<UpdateStatus> checkSteps();
    QCoro::Task<UpdateStatus> downloadSteps();
    QCoro::Task<void> cleanLeftovers();
    QCoro::Task<std::optional<QString>> storedPackage(UpdateRelease release);
    const UpdateStatus& publish(UpdateStatus status);
    // Publishes how a download ended; progress then reads none.
    const UpdateStatus& endDownload(UpdateStatus status);
    std::optional<qint64> installed() const;

    UpdateFolder updateFolder_;
    UpdateServiceSettings settings_;
    UpdateStatus status_;
    StreamSource<UpdateStatus> statuses_;
    StreamSource<std::optional<UpdateProgress>> progress_;
    SingleFlight<UpdateStatus> checks_;
    SingleFlight<UpdateStatus> downloads_;
};

extern const state::Provider<std::shared_ptr<UpdateService>> updateServiceProvider;
extern const state::Provider<std::shared_ptr<UpdateInstaller>> updateInstallerProvider;

}  // namespace murvello
