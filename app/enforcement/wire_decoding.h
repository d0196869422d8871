#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "core/rule_set/rule_set_enums.h"
#include "core/contracts/enforcement_models.h"

// Lenient readers of what the service sends: keys in snake_case or camelCase,
// values as texts, numbers or booleans, enumerations with synonyms. Nothing here
// throws on a value of the wrong shape.
namespace murvello {

// The value under `key` or its other case form; null when neither is there.
const Json* readKey(const Json& object, const QString& key);

std::optional<std::int64_t> asOptionalInt(const Json* value);
// Non-empty text, or none; other values give their JSON text form.
std::optional<QString> asOptionalString(const Json* value);
bool asBool(const Json* value, bool fallback = false);
Json asJsonMap(const Json* value);
QStringList asStringList(const Json* value);
// An ISO 8601 date-time in UTC; the current time when there is none.
QDateTime parseInstant(const Json* value, const std::function<QDateTime()>& now = {});

EnforcementStatus parseEnforcementStatus(const Json* value);
EnforcementTier parseTier(const Json* value);
std::optional<EnforcementPermission> parsePermission(const Json* value);
// Reads the detail's "target_type", else its "surface".
std::optional<BlockHitTargetType> parseBlockHitTargetType(const Json& detail);

EnforcementState decodeEnforcementState(const Json& payload);
// The state from a get_state reply, whichever form the service answers in.
EnforcementState enforcementStateFromReply(const Json& payload);
// None when the event cannot be understood; the caller drops it.
std::optional<EnforcementEvent> decodeEnforcementEvent(const Json& event,
                                                       const std::function<QDateTime()>& now = {});

QString mapEnforcementErrorCode(const std::optional<QString>& serviceCode);
QString defaultMessageForCode(const QString& code);
EnforcementException enforcementErrorFrom(const std::optional<QString>& serviceCode,
                                          const std::optional<QString>& message);

}  // namespace murvello
