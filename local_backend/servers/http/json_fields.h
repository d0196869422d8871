#pragma once

// Reading the JSON that requests, stored data and realtime messages carry:
// a body behind the depth bound, and members that may be missing or of
// another type.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include "servers/http/request_limits.h"

namespace murvello::local_backend {

// A body too deep to be JSON the backend reads parses as discarded.
inline nlohmann::json parseBody(const QByteArray& bytes) {
    if (!limits::jsonDepthWithin(bytes)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// A text member, or empty when it is missing or not text.
inline QString textField(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// A whole-number member, or 0.
inline qint64 integerField(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<qint64>() : 0;
}

// A cell as text: a string as it is, null as "null", anything else as JSON.
inline QString cellText(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("null");
    return QString::fromStdString(value.dump());
}

}  // namespace murvello::local_backend
