#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"

// The app's own reading of weekly schedules: which instants a schedule covers,
// when a covered stretch ends, and which modes are in force. The service has
// its own evaluator for enforcement; these drive what screens show.
namespace murvello {

struct ActiveMode {
    ModeDefinition mode;
    // In the zone of the mode's schedule; none when no end can be foreseen (no
    // schedule, or a schedule that covers without interruption).
    std::optional<QDateTime> endsAt;
};

// The zone named by an IANA id; a name the zone database does not know is
// read as UTC, without error.
QTimeZone resolveLocation(const QString& tz);

bool scheduleCovers(const Schedule& schedule, const QDateTime& instant);
// The end of the covered stretch that contains `now`, skipping ends where an
// adjacent or overlapping window keeps the schedule covering; none when every
// end within the next ten days is still covered.
std::optional<QDateTime> scheduleEndsAt(const Schedule& schedule, const QDateTime& now);
// Enabled modes active at `now`: those with an end first, earliest first, then
// those without, each group in document order.
std::vector<ActiveMode> activeModesAt(const RuleSetDocument& document, const QDateTime& now);

// The platform of this build.
RulePlatform currentRulePlatform();

extern const state::Provider<RulePlatform> currentPlatformProvider;
// The local IANA zone name; found and overridden by the start-up composition.
// Schedule editors use it as the zone of new schedules.
extern const state::Provider<QString> localTimezoneProvider;

}  // namespace murvello
