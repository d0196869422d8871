#pragma once

// The offer of a newer build, shared by the settings card and the kid home's
// card: whether it shows, its button and the download or install it starts.
// The card hides whenever there is no release to offer or the installer has
// reported its availability; this platform's installer reports at once that it
// cannot install, so in the running app the card stays hidden.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/update/update_models.h"
#include "platform/installed_version.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class UpdateStatusHolder;
class UpdateProgressHolder;
class InstallStateHolder;
class UpdateService;

class UpdateCardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool committed READ committed NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString versionName READ versionName NOTIFY changed)
    Q_PROPERTY(QString installedVersionName READ installedVersionName CONSTANT)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)

public:
    struct Parts {
        std::shared_ptr<UpdateStatusHolder> status;
        std::shared_ptr<UpdateProgressHolder> progress;
        std::shared_ptr<InstallStateHolder> installState;
        std::shared_ptr<UpdateService> service;
        std::shared_ptr<UpdateInstaller> installer;
    };

    explicit UpdateCardModel(Parts parts, QObject* parent = nullptr);
    ~UpdateCardModel() override;

    bool shown() const;
    bool committed() const { return committed_; }
    bool busy() const { return operation_.busy(); }
    QString versionName() const;
    // Empty while the running build's version is unknown.
    QString installedVersionName() const { return installed_ ? installed_->name : QString(); }
    QString buttonLabel() const;
    bool buttonEnabled() const;

    // Downloads the release, or installs the downloaded package.
    Q_INVOKABLE void act();
    QCoro::Task<void> actAsync();

signals:
    void changed();

private:
    QCoro::Task<void> install(UpdateStatus status);

    std::shared_ptr<UpdateStatusHolder> status_;
    std::shared_ptr<UpdateProgressHolder> progress_;
    std::shared_ptr<InstallStateHolder> installState_;
    std::shared_ptr<UpdateService> service_;
    std::shared_ptr<UpdateInstaller> installer_;
    std::optional<platform::AppVersion> installed_;
    bool committed_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
};

}  // namespace murvello
