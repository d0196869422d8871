#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "core/rule_set/rule_set_enums.h"

// Typed access to decoded JSON for the document reader. Absent means a missing
// key or null; a present value of the wrong JSON type is a RuleSetReadError.
namespace murvello::json_read {

const Json* member(const Json& object, const char* key);

void requireObject(const Json& value, const char* what);
const Json& requireObjectAt(const Json& object, const char* key);
const Json& requireArrayAt(const Json& object, const char* key);
const Json* optionalObjectAt(const Json& object, const char* key);
const Json* optionalArrayAt(const Json& object, const char* key);

QString requireText(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);
QString textOf(const Json& value, const char* what);

std::int64_t requireInt(const Json& object, const char* key);
std::optional<std::int64_t> optionalInt(const Json& object, const char* key);

bool requireBool(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);

inline std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace murvello::json_read
