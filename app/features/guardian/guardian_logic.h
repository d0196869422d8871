#pragma once

// What a guardian sees of each child device, computed from the cached family
// data and the backend's supervision replies: presence, the model line, why a
// device sends no usage, the wording of activity items, the grouping of tamper
// records, unread alerts, time requests and grants. Pure functions of their
// inputs and the time they are given.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>
#include <variant>

#include "core/contracts/family_values.h"
#include "core/contracts/supervision_values.h"
#include "l10n/catalogue.h"
#include "features/presentation/domain_formatters.h"
#include "features/presentation/read_failure.h"

namespace murvello::guardian {

using l10n::AppLocalizations;

// One device of a dependent member as the guardian sees it.
struct GuardianDevice {
    QString memberId;
    QString memberName;
    DeviceView device;

    // Selection and every per-device read key on the device, not the member.
    const QString& id() const { return device.id; }
};

// Devices of the dependents, in the members' order then the devices' order;
// guardians' own devices never appear. Revoked devices stay.
QList<GuardianDevice> guardianDevicesOf(const QList<FamilyMemberView>& members);
QList<GuardianDevice> activeDevicesOf(const QList<GuardianDevice>& devices);
QList<FamilyMemberView> pendingMembersOf(const QList<FamilyMemberView>& members);
QList<FamilyMemberView> pairAgainMembersOf(const QList<FamilyMemberView>& members);
// The remembered device when it is active, else the first active device.
std::optional<GuardianDevice> resolveSelection(const QList<GuardianDevice>& active, const QString& wantedId);
// Distinct children among the devices.
int childCountOf(const QList<GuardianDevice>& devices);

// --- parental assignment ------------------------------------------------------

struct AssignedRuleSetMode {
    std::optional<QString> mode;  // none: the set is not stored here
    QString ruleSetId;
};

struct GuardianParentalAssignment {
    std::optional<QString> parentalRuleSetId;
    QStringList unresolvedRuleSetIds;

    friend bool operator==(const GuardianParentalAssignment&, const GuardianParentalAssignment&) = default;
};

GuardianParentalAssignment foldAssignment(const QList<AssignedRuleSetMode>& rows);

// --- presence ---------------------------------------------------------------------

enum class GuardianPresenceState { revoked, neverSeen, untrusted, online, seen, stale };

struct GuardianPresence {
    GuardianPresenceState state = GuardianPresenceState::neverSeen;
    std::optional<QDateTime> lastSignalAt;
};

// True without a heartbeat or when it is more than 24 hours before `now`.
bool isHeartbeatStale(const std::optional<QDateTime>& at, const QDateTime& now = QDateTime::currentDateTimeUtc());
GuardianPresence guardianPresenceOf(const DeviceView& device, const QDateTime& now);
QString guardianPresenceLabel(const AppLocalizations& l10n, const GuardianPresence& presence,
                              const QDateTime& now = QDateTime::currentDateTimeUtc());
// The tone whose label colour the presence text takes.
ui::StatusTone guardianPresenceTone(const GuardianPresence& presence);

// The device name, then its recognisable OS version or the platform's name.
QString guardianDeviceModelLine(const AppLocalizations& l10n, const DeviceView& device);
// "?" for a blank name, else its first character in upper case.
QString avatarLetter(const QString& name);
QString childrenPillText(const AppLocalizations& l10n, int children);

// --- usage collection ---------------------------------------------------------------

enum class GuardianCollectionState {
    collecting,
    notReported,
    noParentalSet,
    noSupervisedConsent,
    usageAccessOff,
    notSupervised,
    noCredential,
    unknown,
    unsupportedPlatform,
};

enum class HasParentalSet { yes, no, undetermined };

// Yes with a parental set, no with none and nothing unresolved, else undetermined.
HasParentalSet hasParentalSetOf(const std::optional<GuardianParentalAssignment>& assignment);
GuardianCollectionState guardianCollectionStateOf(const DeviceView& device, HasParentalSet hasParentalSet);

struct GuardianCollectionNotice {
    QString title;
    QString body;
    ui::StatusTone tone = ui::StatusTone::neutral;
};

std::optional<GuardianCollectionNotice> guardianCollectionNotice(const AppLocalizations& l10n,
                                                                 GuardianCollectionState state,
                                                                 const QString& childName);

// --- read failures ----------------------------------------------------------------

// server: the backend answered, but with an error or a reply of the wrong form;
// a retry may help later, a better connection will not.
enum class ReadFailureKind { localMode, signedOut, server, retry };

// How a failed supervision read is explained: its own card for local mode and
// a signed-out account, the retry block for anything else.
ReadFailureKind readFailureKindOf(std::exception_ptr error);
// The kind as the screens bind it; NoFailure for no error.
ReadFailure::Kind readFailureOf(std::exception_ptr error);
// Local mode or signed out: no connected account, nothing to retry.
bool isNoAccount(std::exception_ptr error);

// --- activity wording -------------------------------------------------------------

enum class ActivityTone { neutral, positive, caution };

QString activityTitle(const AppLocalizations& l10n, const ActivityItem& item);
std::optional<QString> activityMeta(const AppLocalizations& l10n, const ActivityItem& item);
QString activityTimeLabel(const AppLocalizations& l10n, const QDateTime& at, SupervisionPeriod period);
ActivityTone activityTone(const ActivityItem& item);

struct UsagePeak {
    SupervisionPeriod period = SupervisionPeriod::day;
    QDateTime start;  // wall time
    qint64 seconds = 0;

    QDateTime end() const;
};

std::optional<UsagePeak> usagePeakOf(const UsageSummary& summary);
QString peakTitle(const AppLocalizations& l10n, const UsagePeak& peak);
QString peakMeta(const AppLocalizations& l10n, const UsagePeak& peak);
QString peakTimeLabel(const AppLocalizations& l10n, const UsagePeak& peak);

using GuardianActivityEntry = std::variant<ActivityItem, UsagePeak>;
// The feed in its order with the peak before the first item older than its end.
QList<GuardianActivityEntry> guardianActivityEntries(const QList<ActivityItem>& items,
                                                     const std::optional<UsagePeak>& peak);

// The change of screen time against the period before.
struct UsageDelta {
    QString text;
    ui::StatusTone tone = ui::StatusTone::neutral;
    int trend = 0;  // -1 down, 0 none, 1 up
};
UsageDelta usageDeltaOf(const AppLocalizations& l10n, const UsageSummary& summary);

// --- tamper feed --------------------------------------------------------------------

struct TamperFeedItem {
    TamperRecord lead;
    QList<TamperRecord> records;  // newest first, never empty

    QDateTime occurredAt() const { return records.first().occurredAt; }
    bool isAcknowledged() const;
    QStringList unacknowledgedIds() const;
};

QList<TamperFeedItem> collapseTamperFeed(const QList<TamperRecord>& records,
                                         std::chrono::milliseconds window = std::chrono::minutes(20));

// The detail map as the tamper wording reads it (text values only).
presentation::TamperDetail tamperDetailOf(const TamperRecord& record);

// --- activity alerts and read marks ------------------------------------------------

using ReadMarks = QMap<QString, QDateTime>;

struct GuardianActivityAlert {
    GuardianDevice device;
    ActivityItem item;
    QDateTime time;  // instant

    bool isUnreadWith(const ReadMarks& marks) const;
};

// Whether an activity item counts as an alert.
bool isAlertWorthy(const ActivityItem& item);
// The UTC instant of a device wall time; an unknown zone reads the fields as UTC.
QDateTime deviceWallTimeToInstant(const QDateTime& wallTime, const QString& timeZone);
QMap<QString, QDateTime> guardianActivitySeenMarks(const QList<GuardianActivityAlert>& alerts,
                                                   const ReadMarks& marks);
int unreadCountOf(const QList<TamperFeedItem>& tamper, const QList<GuardianActivityAlert>& alerts,
                  const ReadMarks& marks);

// --- time requests and grants -------------------------------------------------------

std::optional<TimeRequest> timeRequestToShow(const QList<TimeRequest>& requests, const QDateTime& now);

enum class GrantStatusKind { sent, received, active, ended, notApplied, invalid, expired, unknownError };

struct GrantStatus {
    GrantStatusKind kind = GrantStatusKind::sent;
    std::optional<QDateTime> endsAt;  // for active and ended

    friend bool operator==(const GrantStatus&, const GrantStatus&) = default;
};

QString toString(GrantStatusKind kind);
GrantStatus grantStatusOf(const GrantCommandView& command, const DeviceView& device, const QDateTime& now);
QList<GrantCommandView> grantsToShow(const QList<GrantCommandView>& commands, const QDateTime& now);
QString grantTitle(const AppLocalizations& l10n, const GrantCommandView& command);
QString grantStatusText(const AppLocalizations& l10n, const GrantStatus& status);
ui::StatusTone grantStatusTone(const GrantStatus& status);

// The local clock time of an instant.
QString localClock(const AppLocalizations& l10n, const QDateTime& instant);

}  // namespace murvello::guardian
