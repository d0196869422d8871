#pragma once

// The holders through which the update cards see the update service: its
// status (the current one first, then each published one), the download
// progress, the installer's availability and whether a newer release exists.

#include <QObject>

#include <memory>
#include <optional>

#include "core/state/provider.h"
#include "core/update/update_service.h"

namespace murvello {

class UpdateStatusHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY changed)

public:
    explicit UpdateStatusHolder(std::shared_ptr<UpdateService> service, QObject* parent = nullptr);
    const UpdateStatus& status() const { return status_; }
    // A newer release is published (hasUpdateProvider).
    bool hasUpdate() const { return status_.outcome == UpdateCheckOutcome::available; }

signals:
    void changed();

private:
    std::shared_ptr<UpdateService> service_;
    UpdateStatus status_;
    Subscription subscription_;
};

class UpdateProgressHolder : public QObject {
    Q_OBJECT

public:
    explicit UpdateProgressHolder(std::shared_ptr<UpdateService> service, QObject* parent = nullptr);
    // None while no download runs.
    const std::optional<UpdateProgress>& progress() const { return progress_; }

signals:
    void changed();

private:
    std::shared_ptr<UpdateService> service_;
    std::optional<UpdateProgress> progress_;
    Subscription subscription_;
};

// The installer's availability; the cards reload it after an install attempt.
class InstallStateHolder : public QObject {
    Q_OBJECT

public:
    explicit InstallStateHolder(std::shared_ptr<UpdateInstaller> installer, QObject* parent = nullptr);
    const std::optional<InstallState>& state() const { return state_; }
    void reload();

signals:
    void changed();

private:
    std::shared_ptr<UpdateInstaller> installer_;
    std::optional<InstallState> state_;
};

extern const state::Provider<std::shared_ptr<UpdateStatusHolder>> updateStatusProvider;
extern const state::Provider<std::shared_ptr<UpdateProgressHolder>> updateProgressProvider;
extern const state::Provider<std::shared_ptr<InstallStateHolder>> installStateProvider;

}  // namespace murvello
