/*
 * Mirrors the update service's streams and the installer's answer into QObjects that emit
 * changed(), and defines the providers that build them. The status and progress holders are pushed
 * to by a subscription made in their constructors. The install state is asked for instead: once at
 * construction and again on reload().
 */
#include "core/update/update_holders.h"
#include "util/detached.h"

#include <QPointer>

namespace murvello {

const state::Provider<std::shared_ptr<UpdateStatusHolder>> updateStatusProvider{
    QStringLiteral("updateStatusProvider"),
    [](state::Scope& scope) { return std::make_shared<UpdateStatusHolder>(scope.read(updateServiceProvider)); }};

const state::Provider<std::shared_ptr<UpdateProgressHolder>> updateProgressProvider{
    QStringLiteral("updateProgressProvider"),
    [](state::Scope& scope) { return std::make_shared<UpdateProgressHolder>(scope.read(updateServiceProvider)); }};

const state::Provider<std::shared_ptr<InstallStateHolder>> installStateProvider{
    QStringLiteral("installStateProvider"),
    [](state::Scope& scope) { return std::make_shared<InstallStateHolder>(scope.read(updateInstallerProvider)); }};

// The parameter has been moved from by the time status_ is set, so status_ reads through service_,
// which works because the class declares service_ first.
UpdateStatusHolder::UpdateStatusHolder(std::shared_ptr<UpdateService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)), status_(service_->status()) {
    subscription_ = service_->watch().listen([this](const UpdateStatus& status) {
        status_ = status;
        emit changed();
    });
}

UpdateProgressHolder::UpdateProgressHolder(std::shared_ptr<UpdateService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    subscription_ = service_->watchProgress().listen([this](const std::optional<UpdateProgress>& progress) {
        // An empty value marks the end of a download and clears what was held.
        progress_ = progress;
        emit changed();
    });
}

namespace {

// Takes the installer by value, so it stays alive through the wait even if the holder does not.
QCoro::Task<void> readAvailability(QPointer<InstallStateHolder> holder, std::shared_ptr<UpdateInstaller> installer,
                                   std::function<void(InstallState)> deliver) {
    try {
        auto asking = installer->availability();
        InstallState state = co_await std::move(asking);
        // deliver captures the holder's raw pointer; the QPointer turns null when the holder is
        // destroyed during the wait, and the answer is then dropped.
        if (holder) deliver(state);
    } catch (...) {
        // No value: the cards stay hidden.
    }
}

}  // namespace

InstallStateHolder::InstallStateHolder(std::shared_ptr<UpdateInstaller> installer, QObject* parent)
    : QObject(parent), installer_(std::move(installer)) {
    reload();
}

void InstallStateHolder::reload() {
    // Until the answer arrives, and also when the query fails, state_ keeps its former value.
    detached(readAvailability(this, installer_,
                              [this](InstallState state) {
                                  state_ = state;
                                  emit changed();
                              }),
             "InstallStateHolder.reload");
}

}  // namespace murvello
