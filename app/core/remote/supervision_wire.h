#pragma once

// Strict readers of the backend's supervision replies. Each raises
// ReplyFormatError with a Portuguese message naming the first broken key;
// keys are checked in the order the reply format lists them.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/contracts/supervision_values.h"
#include "core/remote/reply_format_error.h"

namespace murvello::remote {

class SupervisionWire {
public:
    static AppsToday parseAppsToday(const nlohmann::json& reply);
    static ActivityFeed parseActivity(const nlohmann::json& reply);
    static WeekReport parseWeekReport(const nlohmann::json& reply);
    static UsageSummary parseUsageSummary(const nlohmann::json& reply);
    static TimeRequest parseTimeRequest(const nlohmann::json& row);
    static GrantCommandView parseGrantCommand(const nlohmann::json& row);
    static TimeRequestAnswer parseTimeRequestAnswer(const nlohmann::json& reply);
    // "YYYY-MM-DDTHH:MM:SS" naming a time that exists, held with those
    // components and marked UTC.
    static QDateTime parseWallTime(const QString& text);
    // An ISO-8601 date-time carrying "Z" or an offset, in UTC; none otherwise.
    static std::optional<QDateTime> parseZonedInstant(const QString& text);
};

}  // namespace murvello::remote
