/*
 * Converts the rule set enums to and from the names used in documents, and builds the two
 * exceptions for documents that can't be accepted. Both directions share one name table per enum:
 * toName indexes it by the enum's value, and the parse functions search it through parseName and
 * cast the position found back to the enum.
 */
#include "core/rule_set/rule_set_enums.h"

#include <array>

namespace murvello {

// what() carries the prefixed text as UTF-8, while message_ keeps the bare message for message()
// and toString().
RuleSetFormatException::RuleSetFormatException(const QString& message)
    : std::runtime_error(QStringLiteral("Documento de regras inválido: %1").arg(message).toStdString()),
      message_(message) {}

QString RuleSetFormatException::toString() const {
    return QStringLiteral("Documento de regras inválido: ") + message_;
}

RuleSetReadError::RuleSetReadError(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

// Each table must list its names in the order of its enum; a swapped pair would change the meaning
// of documents without any error.
constexpr std::array<const char*, 2> kActions{"block", "allow"};
constexpr std::array<const char*, 2> kModes{"personal", "parental"};
constexpr std::array<const char*, 4> kPlatforms{"android", "windows", "ios", "macos"};
constexpr std::array<const char*, 3> kFrictions{"none", "delay", "pin"};
constexpr std::array<const char*, 7> kWeekdays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

template <typename E, std::size_t N>
E parseName(const std::array<const char*, N>& names, const QString& text, const char* what) {
    for (std::size_t i = 0; i < N; ++i) {
        // The match is exact and case-sensitive: "tue" is found at 1 and becomes Weekday::tue,
        // while "Tue" is refused.
        if (text == QLatin1String(names[i])) return static_cast<E>(i);
    }
    // The labels hold accented letters, hence fromUtf8. Passing both values to one arg call keeps
    // a "%1" inside the refused text from being replaced.
    throw RuleSetFormatException(QStringLiteral("%1: \"%2\"").arg(QString::fromUtf8(what), text));
}

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enum.
QString toName(RuleAction value) { return QLatin1String(kActions.at(static_cast<std::size_t>(value))); }
QString toName(RuleSetMode value) { return QLatin1String(kModes.at(static_cast<std::size_t>(value))); }
QString toName(RulePlatform value) { return QLatin1String(kPlatforms.at(static_cast<std::size_t>(value))); }
QString toName(FrictionType value) { return QLatin1String(kFrictions.at(static_cast<std::size_t>(value))); }
QString toName(Weekday value) { return QLatin1String(kWeekdays.at(static_cast<std::size_t>(value))); }

RuleAction parseRuleAction(const QString& text) {
    return parseName<RuleAction>(kActions, text, "ação desconhecida");
}
RuleSetMode parseRuleSetMode(const QString& text) {
    return parseName<RuleSetMode>(kModes, text, "modo desconhecido");
}
RulePlatform parseRulePlatform(const QString& text) {
    return parseName<RulePlatform>(kPlatforms, text, "plataforma desconhecida");
}
FrictionType parseFrictionType(const QString& text) {
    return parseName<FrictionType>(kFrictions, text, "tipo de fricção desconhecido");
}
Weekday parseWeekday(const QString& text) {
    return parseName<Weekday>(kWeekdays, text, "dia da semana desconhecido");
}

// Adding 7 before the second remainder keeps the result within 0 to 6 for zero and negatives: 7
// gives 6 (sun), 0 also gives 6, and 8 wraps to 0 (mon).
Weekday weekdayFromIso(int isoDay) { return static_cast<Weekday>(((isoDay - 1) % 7 + 7) % 7); }

}  // namespace murvello
