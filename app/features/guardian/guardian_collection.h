#pragma once

// What the guardian's screens say about a device's usage collection: the
// notice's texts, and the watch of the device's parental assignment that the
// collection state depends on. Home, Week and the Apps pane share them, so
// they never disagree about one device.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/state/stream.h"
#include "features/guardian/guardian_logic.h"

namespace murvello {
class AppDatabase;
}  // namespace murvello

namespace murvello::guardian {

// The notice as the screens bind it: empty texts and the "neutral" tone when
// none shows.
struct CollectionNoticeTexts {
    QString title;
    QString body;
    QString tone = QStringLiteral("neutral");
};

CollectionNoticeTexts collectionNoticeTexts(const AppLocalizations& l10n, GuardianCollectionState state,
                                            const QString& childName);

// The parental assignment of the device a screen shows. Until its first value
// (or failure, read as no assignment) it is not known and the screen waits.
class GuardianAssignmentWatch {
public:
    // `first` is true for the first answer; `before` is what the assignment
    // said until this answer.
    using Changed = std::function<void(bool first, HasParentalSet before)>;

    // Follows `deviceId` in place of the device followed until now, as
    // `database` stores it; `changed` runs on `receiver`'s thread after each
    // new answer, possibly before this returns.
    void follow(std::shared_ptr<AppDatabase> database, const QString& deviceId, QObject* receiver, Changed changed);
    // Stops following and forgets the answer.
    void forget();

    bool known() const { return known_; }
    GuardianCollectionState collectionState(const std::optional<GuardianDevice>& device) const;
    // No notice without a device.
    CollectionNoticeTexts notice(const AppLocalizations& l10n, const std::optional<GuardianDevice>& device) const;

private:
    void answer(std::optional<GuardianParentalAssignment> assignment, const Changed& changed);

    Subscription subscription_;
    std::optional<GuardianParentalAssignment> assignment_;
    bool known_ = false;
};

}  // namespace murvello::guardian
