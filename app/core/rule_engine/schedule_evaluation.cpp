/*
 * Evaluates weekly schedules in their own time zone. covers answers for a single instant;
 * scheduleEndsAt uses it to test possible ends, and activeModesAt combines both answers to list
 * the enabled modes by how soon they end. Windows are held in minutes since midnight, start
 * included and end excluded.
 */
#include "core/rule_engine/schedule_evaluation.h"

#include <algorithm>

namespace murvello {

QTimeZone resolveLocation(const QString& tz) {
    const QByteArray id = tz.toUtf8();
    if (!id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id)) {
        QTimeZone zone(id);
        if (zone.isValid()) return zone;
    }
    return QTimeZone::utc();
}

namespace {

bool covers(const Schedule& schedule, const QTimeZone& zone, const QDateTime& instant) {
    const QDateTime local = instant.toTimeZone(zone);
    const int minute = local.time().hour() * 60 + local.time().minute();
    const Weekday today = weekdayFromIso(local.date().dayOfWeek());
    // The part of an overnight window after midnight belongs to the day on which it began. On a
    // Monday this passes 0 and relies on weekdayFromIso reading that as Sunday.
    const Weekday yesterday = weekdayFromIso(local.date().dayOfWeek() - 1);
    for (const ScheduleWindow& window : schedule.windows) {
        if (window.start < window.end) {
            if (schedule.hasDay(today) && window.start <= minute && minute < window.end) return true;
        } else {
            // A window from 22:00 to 07:00 listed for Friday covers Friday from minute 1320 and
            // Saturday through minute 419. Equal start and end also land here and cover 24 hours.
            if (schedule.hasDay(today) && minute >= window.start) return true;
            if (schedule.hasDay(yesterday) && minute < window.end) return true;
        }
    }
    return false;
}

}  // namespace

bool scheduleCovers(const Schedule& schedule, const QDateTime& instant) {
    return covers(schedule, resolveLocation(schedule.tz), instant);
}

std::optional<QDateTime> scheduleEndsAt(const Schedule& schedule, const QDateTime& now) {
    const QTimeZone zone = resolveLocation(schedule.tz);
    const QDate today = now.toTimeZone(zone).date();
    std::vector<QDateTime> candidates;
    // Starts at -1 because an overnight window begun yesterday ends today, with carry moving its
    // end one day on.
    for (int k = -1; k <= 8; ++k) {
        for (const ScheduleWindow& window : schedule.windows) {
            const int carry = window.start >= window.end ? 1 : 0;
            QDateTime candidate(today.addDays(k + carry), QTime(window.end / 60, window.end % 60), zone);
            if (candidate > now) candidates.push_back(std::move(candidate));
        }
    }
    std::stable_sort(candidates.begin(), candidates.end());
    for (const QDateTime& candidate : candidates) {
        // An end lies outside its own window, so a covered candidate means another window goes on:
        // with 08:00-12:00 and 12:00-14:00, 12:00 is skipped and 14:00 returned.
        if (!covers(schedule, zone, candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<ActiveMode> activeModesAt(const RuleSetDocument& document, const QDateTime& now) {
    std::vector<ActiveMode> active;
    for (const ModeDefinition& mode : document.modes) {
        if (!mode.enabled) continue;
        if (!mode.schedule) {
            active.push_back({mode, std::nullopt});
        } else if (scheduleCovers(*mode.schedule, now)) {
            // scheduleEndsAt does not test whether `now` is covered, so it is asked only after
            // scheduleCovers agreed.
            active.push_back({mode, scheduleEndsAt(*mode.schedule, now)});
        }
    }
    // Stable: equal ends, and the modes without end, keep document order.
    std::stable_sort(active.begin(), active.end(), [](const ActiveMode& a, const ActiveMode& b) {
        if (a.endsAt && b.endsAt) return *a.endsAt < *b.endsAt;
        return a.endsAt.has_value() && !b.endsAt.has_value();
    });
    return active;
}

RulePlatform currentRulePlatform() { return RulePlatform::windows; }

const state::Provider<RulePlatform> currentPlatformProvider{
    QStringLiteral("currentPlatformProvider"), [](state::Scope&) { return currentRulePlatform(); }};

const state::Provider<QString> localTimezoneProvider{QStringLiteral("localTimezoneProvider")};

}  // namespace murvello
