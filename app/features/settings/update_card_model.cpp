/*
 * Turns the shared update holders into a card's visibility, label and button, and runs the
 * download or install behind that button. Getters read the holders afresh on each call, so the one
 * changed() signal, relayed from all three holders and from language switches, is enough to
 * refresh a view. Pressing the button goes through act() to actAsync(), which installs a package
 * that is ready and otherwise downloads. Both paths run through the same operation, whose busy
 * state disables the button.
 */
#include "features/settings/update_card_model.h"

#include <QPointer>

#include <cmath>
#include <utility>

#include "core/update/update_holders.h"
#include "core/update/update_service.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"
#include "util/detached.h"

namespace murvello {

UpdateCardModel::UpdateCardModel(Parts parts, QObject* parent)
    : QObject(parent),
      status_(std::move(parts.status)),
      progress_(std::move(parts.progress)),
      installState_(std::move(parts.installState)),
      service_(std::move(parts.service)),
      installer_(std::move(parts.installer)),
      installed_(platform::installedAppVersion()) {
    for (QObject* holder : {static_cast<QObject*>(status_.get()), static_cast<QObject*>(progress_.get()),
                            static_cast<QObject*>(installState_.get())}) {
        // The string-based form is needed because the loop sees the holders as plain QObject
        // pointers; a signal name that doesn't match fails only at run time.
        connect(holder, SIGNAL(changed()), this, SIGNAL(changed()));
    }
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &UpdateCardModel::changed);
}

UpdateCardModel::~UpdateCardModel() = default;

bool UpdateCardModel::shown() const {
    // Any install state at all hides the card, whatever its value.
    return status_->status().outcome == UpdateCheckOutcome::available && !installState_->state().has_value();
}

QString UpdateCardModel::versionName() const {
    const auto& release = status_->status().release;
    return release ? release->versionName : QString();
}

QString UpdateCardModel::buttonLabel() const {
    if (const auto& progress = progress_->progress()) {
        const auto fraction = progress->fraction();
        // A fraction of 0.426 reads as 43; while the fraction is unknown the label shows 0.
        const long long percent = fraction ? std::llround(*fraction * 100.0) : 0;
        return texts().format("updateDownloading", {QString::number(percent)});
    }
    const UpdateStatus& status = status_->status();
    if (status.isReadyToInstall()) return texts().text("updateInstallNow");
    return texts().format("updateDownloadAndInstall",
                          {ui::formatDownloadSize(texts(), status.release ? status.release->size : 0)});
}

bool UpdateCardModel::buttonEnabled() const { return !busy() && !progress_->progress().has_value(); }

void UpdateCardModel::act() {
    if (!buttonEnabled()) return;
    detached(actAsync(), "A atualização falhou");
}

QCoro::Task<void> UpdateCardModel::actAsync() {
    if (busy()) co_return;
    // A copy, so the package path and its hash stay from one snapshot while the coroutine is
    // suspended.
    const UpdateStatus status = status_->status();
    if (status.isReadyToInstall()) {
        auto installing = install(status);
        co_await std::move(installing);
        co_return;
    }
    auto downloading = operation_.run([this] { return service_->download(); });
    const auto outcome = co_await std::move(downloading);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}

QCoro::Task<void> UpdateCardModel::install(UpdateStatus status) {
    if (!status.packagePath || !status.release) co_return;
    auto installing = operation_.run(
        [this, status] { return installer_->install(*status.packagePath, status.release->sha256); }, {},
        [this] { return shown(); });
    const auto outcome = co_await std::move(installing);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    // Leaving here keeps committed_ and the install state untouched, and comes before the result
    // is dereferenced.
    if (!outcome.shown) co_return;
    committed_ = *outcome.value == InstallOutcome::committed;
    installState_->reload();
    emit changed();
}

}  // namespace murvello
