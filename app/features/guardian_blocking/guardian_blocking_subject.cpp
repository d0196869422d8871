#include "features/guardian_blocking/guardian_blocking_subject.h"

#include "navigation/route_table.h"

namespace murvello::guardian {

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

}  // namespace murvello::guardian
