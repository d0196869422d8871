#pragma once

// What the procedure files share: the clock, row helpers, the caller checks
// and the hosted error answers.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "servers/http/json_answers.h"
#include "servers/procedures/backend_procedures.h"
#include "servers/procedures/procedure_host.h"

namespace murvello::local_backend::procedures {

using json = nlohmann::json;

QDateTime now();
// UTC, ISO-8601 with Z; milliseconds only when not zero.
std::string instantText(const QDateTime& instant);
std::optional<QDateTime> instantOf(const json& value);
std::string newId();

// A text member, or empty.
std::string textOf(const json& row, const char* key);
bool isText(const json& params, const char* key);

// SHA-256 of the token, lowercase hex: what the devices row keeps.
std::string tokenHash(const std::string& token);

// --- hosted error answers ---
HttpResponse notSignedIn();
HttpResponse forbidden();
HttpResponse tokenRefused();
HttpResponse invalidArgument(const QString& message);
HttpResponse rateLimited();

// The change-log entries kept per family.
constexpr qsizetype kSyncLogRows = 1000;

// --- rows ---
json rowWhere(const ProcedureHost& server, const QString& table, const char* key, const std::string& value);
// Replaces the row whose `key` matches (or appends it).
void putRow(ProcedureHost& server, const QString& table, const char* key, const json& row);
// The family a device belongs to through its member, or empty.
std::string familyOfDevice(const ProcedureHost& server, const json& device);
bool isGuardianOf(const ProcedureHost& server, const QString& userId, const std::string& familyId);

// The caller's device (a row of `devices`) or the answer that refuses it.
using Checked = std::variant<json, HttpResponse>;
Checked deviceForToken(const ProcedureHost& server, const json& params);
// The device named by `p_device_id` when the signed-in caller is an active
// guardian of its family, or (with `ownDevice`) the member it belongs to.
Checked deviceForUser(const ProcedureHost& server, const json& params, bool ownDevice = false);

// --- what the hosted triggers do on a change ---
// A change-log row for the family's sync and a realtime change on its channel.
void announce(ProcedureHost& server, const std::string& familyId, const QString& table, const char* entityType,
              const char* op, const json& record);

// --- the device's clock ---
QTimeZone zoneOf(const json& device);
// The device's local wall time, "YYYY-MM-DDTHH:MM:SS" without a zone.
std::string wallText(const QDateTime& instant, const QTimeZone& zone);
// Local midnight of the day holding `instant`, `days` days later.
QDateTime localMidnight(const QDateTime& instant, const QTimeZone& zone, int days = 0);

// --- rule set documents ---
// The rule set's document as the app reads it, none when it cannot be formed
// (a parental set whose PIN has not arrived yet). The PIN verifier is never
// part of it: devices fetch it with their token.
std::optional<json> ruleSetDocument(ProcedureHost& server, const json& ruleSet);
json assignedDocuments(ProcedureHost& server, const json& device);
bool isAssigned(const ProcedureHost& server, const std::string& deviceId, const std::string& ruleSetId);

// --- what the handlers of one server share ---
// Wrong pairing codes in a window, counted per computer (its device token)
// and over all callers together, so one computer's guesses stop no other
// computer's right code while guessing as a whole stays bounded
// (family_procedures.cpp).
struct PairingGuard {
    QHash<QString, std::deque<QDateTime>> failures;  // "token:<digest>"
    std::deque<QDateTime> overall;                   // every wrong code of the last minute

    bool tooMany(const QString& key);
    bool tooManyOverall();
    HttpResponse refuse(const char* error, const QString& caller);
};

struct Context {
    ProcedureHost& server;
    ProcedureNotice notice;
    PairingGuard pairing;
};

}  // namespace murvello::local_backend::procedures
