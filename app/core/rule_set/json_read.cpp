/*
 * Fetches typed values from decoded JSON and reports failures as RuleSetReadError with the key in
 * the message. The require functions go through required and the optional ones through member, so
 * both treat null like a missing key. textOf and truncated hold the type checks that the required
 * and optional variants share. Returned references and pointers lead into the given JSON, which
 * must outlive them.
 */
#include "core/rule_set/json_read.h"

#include <cmath>
#include <limits>

namespace murvello::json_read {

namespace {

// Both texts go into one arg call, which fills the places in a single pass, so a "%2" inside the
// key would not be replaced.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw RuleSetReadError(QStringLiteral("\"%1\" deveria ser %2").arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

[[noreturn]] void missing(const char* key) {
    throw RuleSetReadError(QStringLiteral("\"%1\" ausente").arg(QString::fromUtf8(key)));
}

const Json& required(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) missing(key);
    return *value;
}

std::int64_t truncated(const Json& value, const char* key) {
    // Tested first because is_number_integer is also true for unsigned numbers, and
    // get<std::int64_t> would turn a value past the signed maximum negative instead of failing.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(key, "um número inteiro representável");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // Fractions are cut toward zero, 2.9 to 2 and -2.9 to -2, before the range test; casting a
        // double outside the range would be undefined behaviour.
        const double number = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            wrongType(key, "um número inteiro representável");
        }
        return static_cast<std::int64_t>(number);
    }
    wrongType(key, "um número");
}

}  // namespace

const Json* member(const Json& object, const char* key) {
    // A non-object has no members, so a lookup on one comes out as absent and required reports the
    // key as missing.
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) wrongType(what, "um objeto");
}

const Json& requireObjectAt(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_object()) wrongType(key, "um objeto");
    return value;
}

const Json& requireArrayAt(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) wrongType(key, "uma lista");
    return value;
}

const Json* optionalObjectAt(const Json& object, const char* key) {
    // Only a present value is type-checked; a null pointer goes back to the caller as absent.
    const Json* value = member(object, key);
    if (value && !value->is_object()) wrongType(key, "um objeto");
    return value;
}

const Json* optionalArrayAt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value && !value->is_array()) wrongType(key, "uma lista");
    return value;
}

QString textOf(const Json& value, const char* what) {
    if (!value.is_string()) wrongType(what, "texto");
    // get_ref reads the string in place, without a copy, and fromStdString decodes it as UTF-8.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

QString requireText(const Json& object, const char* key) { return textOf(required(object, key), key); }

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return textOf(*value, key);
}

std::int64_t requireInt(const Json& object, const char* key) { return truncated(required(object, key), key); }

std::optional<std::int64_t> optionalInt(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return truncated(*value, key);
}

bool requireBool(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_boolean()) wrongType(key, "verdadeiro ou falso");
    return value.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongType(key, "verdadeiro ou falso");
    return value->get<bool>();
}

}  // namespace murvello::json_read
