#pragma once

// Small readers of backend answers shared by the kid services: a value of the
// wrong JSON type counts as absent, never as an error.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include "core/rule_set/rule_set_enums.h"

namespace murvello::kid_wire {

inline QString qtext(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// The member when it is a JSON text.
inline std::optional<QString> textAt(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return qtext(*found);
}

// A JSON text holding an ISO-8601 instant, in UTC; anything else none.
std::optional<QDateTime> instantOf(const Json& value);

inline std::optional<QDateTime> instantAt(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return instantOf(*found);
}

using UuidGenerator = std::function<QString()>;
// A random version-4 UUID in lower case, without braces.
inline QString randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

}  // namespace murvello::kid_wire
