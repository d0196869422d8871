/*
 * Adapts a child's device to the shared blocking editor: the reported apps become editor rows, and
 * notes, the editor route and the save confirmation are made for that device. The subject holds
 * its own copy of the device, so its answers reflect the report it was built from. The app list is
 * not part of it: watchApps wraps the holder that the services give for the device id, and the
 * wrapper converts the list at each read.
 */
#include "features/guardian_blocking/guardian_blocking_subject.h"

#include "features/blocking/blocking_services.h"
#include "navigation/route_table.h"

namespace murvello::guardian {

BlockingApps blockingAppsOfChild(const AppsToday& apps, bool collecting) {
    BlockingApps result;
    for (const AppToday& app : apps.apps) {
        // Without collection the seconds are nullopt, not 0, so a row does not claim that the app
        // went unused.
        result.apps.push_back(BlockingApp{app.package, app.label,
                                          collecting ? std::optional<qint64>(app.secondsToday) : std::nullopt,
                                          app.appCategory, app.isSystem});
    }
    result.hasUsage = collecting;
    result.inventoryEmpty = apps.apps.isEmpty();
    return result;
}

ChildAppsHolder::ChildAppsHolder(std::shared_ptr<AppsTodayHolder> apps, bool collecting, QObject* parent)
    : BlockingAppsHolder(parent), apps_(std::move(apps)), collecting_(collecting) {
    // Passing the signal on is enough to show a reloaded list, because value() converts afresh and
    // keeps no copy that could grow old.
    connect(apps_.get(), &HolderSignals::changed, this, &BlockingAppsHolder::changed);
}

std::optional<BlockingApps> ChildAppsHolder::value() const {
    // Nothing read yet gives nullopt, while a device that reported no apps gives a value with
    // inventoryEmpty set.
    if (!apps_->value()) return std::nullopt;
    return blockingAppsOfChild(*apps_->value(), collecting_);
}

std::shared_ptr<BlockingAppsHolder> GuardianBlockingSubject::watchApps(const BlockingServices& services) const {
    // collecting() is asked once and fixed in the new holder; a later change of the collection
    // state does not reach it.
    return std::make_shared<ChildAppsHolder>(services.childAppsToday(device_.id()), collecting());
}

void GuardianBlockingSubject::refreshApps(const BlockingServices& services) const {
    services.childAppsToday(device_.id())->reload();
}

bool GuardianBlockingSubject::collecting() const {
    return guardianCollectionStateOf(device_.device, HasParentalSet::yes) == GuardianCollectionState::collecting;
}

QString GuardianBlockingSubject::modesKicker(const l10n::AppLocalizations& texts) const {
    return texts.text("guardianBlockingModesKicker");
}

QString GuardianBlockingSubject::modesNote(const l10n::AppLocalizations& texts) const {
    return texts.format("guardianBlockingModesNote", {device_.memberName});
}

QString GuardianBlockingSubject::usageNote() const {
    return QStringLiteral("qrc:/Murvello/features/guardian_blocking/GuardianUsageNote.qml");
}

QString GuardianBlockingSubject::usageNoteText(const l10n::AppLocalizations& texts) const {
    const std::optional<bool>& access = device_.device.usageAccessGranted;
    if (!access) return texts.format("guardianBlockingUsageUnknown", {device_.memberName});
    return texts.format(*access ? "guardianBlockingUsageOn" : "guardianBlockingUsageOff", {device_.memberName});
}

QString GuardianBlockingSubject::usageNoteTone() const {
    // Only an explicit false gives caution. An unset optional does not equal false, so unknown
    // access stays neutral.
    return device_.device.usageAccessGranted == false ? QStringLiteral("caution") : QStringLiteral("neutral");
}

QString GuardianBlockingSubject::typedAppsNote(const l10n::AppLocalizations& texts) const {
    return texts.text("guardianBlockingTypedAppsNote");
}

QString GuardianBlockingSubject::modeEditorLocation(const std::optional<QString>& modeId) const {
    return AppRoutes::guardianModeEditorFor(device_.id(), modeId);
}

std::optional<QString> GuardianBlockingSubject::saveConfirmation(const l10n::AppLocalizations& texts) const {
    return texts.format("blockingSavedOnChild", {device_.memberName});
}

std::optional<QString> GuardianBlockingSubject::sitesNote(const l10n::AppLocalizations& texts) const {
    return texts.format("blockingSitesNoteChild", {device_.memberName});
}

std::optional<QString> GuardianBlockingSubject::appsNotArrivedNote(const l10n::AppLocalizations& texts) const {
    return texts.format("guardianBlockingNoListBody", {device_.memberName});
}

QString GuardianBlockingSubject::noAppsNote(const l10n::AppLocalizations& texts) const {
    return texts.format("guardianBlockingNothingBody", {device_.memberName});
}

}  // namespace murvello::guardian
