#pragma once

#include <QString>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace murvello {

// Documents keep the key order they are written in, so the app reads and writes
// them as ordered JSON objects.
using Json = nlohmann::ordered_json;

// A document whose content breaks the format's rules. Callers that skip only
// malformed documents catch this type alone.
class RuleSetFormatException : public std::runtime_error {
public:
    explicit RuleSetFormatException(const QString& message);
    const QString& message() const { return message_; }
    // "Documento de regras inválido: " followed by the message.
    QString toString() const;

private:
    QString message_;
};

// A missing key, a value of the wrong JSON type or an unparsable date-time.
// Deliberately not a RuleSetFormatException: stored text that fails this way is
// treated as no document at all.
class RuleSetReadError : public std::runtime_error {
public:
    explicit RuleSetReadError(const QString& message);
};

enum class RuleAction { block, allow };
enum class RuleSetMode { personal, parental };
enum class RulePlatform { android, windows, ios, macos };
enum class FrictionType { none, delay, pin };
// The position is the ISO weekday minus one.
enum class Weekday { mon, tue, wed, thu, fri, sat, sun };

QString toName(RuleAction value);
QString toName(RuleSetMode value);
QString toName(RulePlatform value);
QString toName(FrictionType value);
QString toName(Weekday value);

// Each maps the exact name to its value and refuses any other text with the
// format exception of its kind.
RuleAction parseRuleAction(const QString& text);
RuleSetMode parseRuleSetMode(const QString& text);
RulePlatform parseRulePlatform(const QString& text);
FrictionType parseFrictionType(const QString& text);
Weekday parseWeekday(const QString& text);

// ISO weekday (Monday 1 .. Sunday 7) to Weekday.
Weekday weekdayFromIso(int isoDay);

}  // namespace murvello
