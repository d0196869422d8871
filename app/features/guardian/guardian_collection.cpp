/*
 * Turns a device's collection state into the strings a notice shows, and keeps the latest parental
 * assignment that state depends on. A value or a failure from the watch passes through answer(),
 * which stores it before the callback runs, so a screen may ask collectionState() or notice() from
 * inside that callback.
 */
#include "features/guardian/guardian_collection.h"

#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_home_view_model.h"

namespace murvello::guardian {

CollectionNoticeTexts collectionNoticeTexts(const AppLocalizations& l10n, GuardianCollectionState state,
                                            const QString& childName) {
    const auto notice = guardianCollectionNotice(l10n, state, childName);
    // The empty result keeps the struct's default tone, "neutral", so a binding still gets a tone
    // name when no notice applies.
    if (!notice) return {};
    return {notice->title, notice->body, toneName(notice->tone)};
}

void GuardianAssignmentWatch::follow(std::shared_ptr<AppDatabase> database, const QString& deviceId,
                                     QObject* receiver, Changed changed) {
    // Clears known_ and the old assignment first, so the next device's first answer reports first
    // as true and before carries nothing from the previous device.
    forget();
    subscription_ = watchParentalAssignment(
        std::move(database), deviceId, receiver,
        [this, changed](const GuardianParentalAssignment& value) { answer(value, changed); },
        [this, changed](std::exception_ptr) { answer(std::nullopt, changed); });
}

void GuardianAssignmentWatch::forget() {
    subscription_.cancel();
    assignment_.reset();
    known_ = false;
}

void GuardianAssignmentWatch::answer(std::optional<GuardianParentalAssignment> assignment, const Changed& changed) {
    const bool first = !known_;
    // Must be taken before the move below replaces the old assignment.
    const HasParentalSet before = hasParentalSetOf(assignment_);
    assignment_ = std::move(assignment);
    known_ = true;
    changed(first, before);
}

GuardianCollectionState GuardianAssignmentWatch::collectionState(const std::optional<GuardianDevice>& device) const {
    if (!device) return GuardianCollectionState::unknown;
    return guardianCollectionStateOf(device->device, hasParentalSetOf(assignment_));
}

CollectionNoticeTexts GuardianAssignmentWatch::notice(const AppLocalizations& l10n,
                                                      const std::optional<GuardianDevice>& device) const {
    if (!device) return {};
    return collectionNoticeTexts(l10n, collectionState(device), device->memberName);
}

}  // namespace murvello::guardian
