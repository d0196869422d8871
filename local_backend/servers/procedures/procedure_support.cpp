/*
 * Shared groundwork for the procedure handlers: reading times and text out of JSON rows, deciding
 * who may act on a device, logging changes and building rule set documents. The access checks
 * chain through rows, from a device to its member to that member's family, and a missing link
 * becomes an empty string that the next step treats as no match. Checks return either the device
 * row or a ready refusal, so a handler must look at which one it got. Building a document also
 * writes: it keeps a digest of the content last served and raises the version when that digest
 * changes.
 */
#include "servers/procedures/procedure_support.h"

#include <QCryptographicHash>
#include <QUuid>

#include <algorithm>
#include <climits>

namespace murvello::local_backend::procedures {

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

std::string instantText(const QDateTime& instant) {
    const QDateTime utc = instant.toUTC();
    // The Z in both formats is literal text, so the conversion to UTC has to come first: 09:00:00
    // at offset -03:00 is written as 12:00:00Z, and with 250 ms more as 12:00:00.250Z.
    const QString format =
        utc.time().msec() == 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ") : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
    return utc.toString(format).toStdString();
}

std::optional<QDateTime> instantOf(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>());
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Second try for text with a space between date and time, such as 2024-05-01 12:00:00+00:00,
    // which becomes 2024-05-01T12:00:00+00:00. If that fails too the caller gets none, never an
    // invalid QDateTime.
    if (!when.isValid())
        when = QDateTime::fromString(QString(text).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!when.isValid()) return std::nullopt;
    return when.toUTC();
}

std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Accepts a null row, so the result of rowWhere can be passed in unchecked. A missing row, a
// missing column, a null and a non-string all come out as the same empty string.
std::string textOf(const json& row, const char* key) {
    if (!row.is_object()) return {};
    const auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Stricter than textOf: an empty string counts as absent. Once this is true, get<std::string>() on
// the same key cannot throw, which deviceForToken relies on.
bool isText(const json& params, const char* key) {
    const auto found = params.find(key);
    return found != params.end() && found->is_string() && !found->get<std::string>().empty();
}

// The same token gives the same digest each time, which lets deviceForToken find a device by
// comparing hashes for equality.
std::string tokenHash(const std::string& token) {
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString();
}

// Carries the same code, 42501, as forbidden(); the HTTP status is what separates a caller who is
// not signed in (401) from one who lacks the right (403).
HttpResponse notSignedIn() {
    return restError(401, QStringLiteral("42501"), QStringLiteral("não autenticado"));
}

HttpResponse forbidden() {
    return restError(403, QStringLiteral("42501"), QStringLiteral("sem permissão"));
}

HttpResponse tokenRefused() {
    return restError(403, QStringLiteral("28000"), QStringLiteral("token de aparelho inválido"));
}

HttpResponse invalidArgument(const QString& message) {
    return restError(400, QStringLiteral("22023"), message);
}

HttpResponse rateLimited() {
    return restError(429, QStringLiteral("53400"), QStringLiteral("tentativas demais; aguarde"));
}

// Gives the first matching row, or JSON null when there is none. An empty value is answered with
// null before any lookup, so an id that textOf could not read selects no row.
json rowWhere(const ProcedureHost& server, const QString& table, const char* key, const std::string& value) {
    if (value.empty()) return nullptr;
    for (const auto& row : server.rowsWhere(table, QString::fromLatin1(key), value)) return row;
    return nullptr;
}

void putRow(ProcedureHost& server, const QString& table, const char* key, const json& row) {
    server.putRow(table, QString::fromLatin1(key), row);
}

// Two hops: the device's family_member_id finds the member, and the member's family_id is the
// answer. If either is missing the result is empty, which isGuardianOf refuses and announce
// ignores.
std::string familyOfDevice(const ProcedureHost& server, const json& device) {
    const json member = rowWhere(server, QStringLiteral("family_members"), "id", textOf(device, "family_member_id"));
    return textOf(member, "family_id");
}

bool isGuardianOf(const ProcedureHost& server, const QString& userId, const std::string& familyId) {
    // Without this, a member row that has no family_id would read as empty and compare equal to an
    // empty familyId.
    if (familyId.empty()) return false;
    const std::string user = userId.toStdString();
    for (const auto& member : server.rowsWhere(QStringLiteral("family_members"), QStringLiteral("user_id"), user)) {
        // One user may have several member rows, so the loop goes on until a single row meets all
        // the conditions; being guardian in one family and active in another does not add up to a
        // match.
        if (textOf(member, "user_id") == user && textOf(member, "family_id") == familyId &&
            textOf(member, "role") == "guardian" && textOf(member, "status") == "active")
            return true;
    }
    return false;
}

Checked deviceForToken(const ProcedureHost& server, const json& params) {
    if (!isText(params, "p_device_token")) return tokenRefused();
    const json device = rowWhere(server, QStringLiteral("devices"), "device_token_hash",
                                 tokenHash(params["p_device_token"].get<std::string>()));
    // The null test must come first, since value() throws on anything but an object. A revoked_at
    // that is absent or null means the device is still in use; a missing, unknown or revoked token
    // gets one and the same answer.
    if (device.is_null() || !device.value("revoked_at", json()).is_null()) return tokenRefused();
    return device;
}

// The sign-in check runs before any row is read, so an anonymous caller gets 401 whatever device
// is named. A guardian passes with or without `ownDevice`; the flag only adds the device's own
// member as a second way in. A missing p_device_id finds no row and ends in 403.
Checked deviceForUser(const ProcedureHost& server, const json& params, bool ownDevice) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    // Unknown and foreign devices get the same answer: nothing tells them apart.
    const json device = rowWhere(server, QStringLiteral("devices"), "id", textOf(params, "p_device_id"));
    if (device.is_null()) return forbidden();
    if (isGuardianOf(server, *caller, familyOfDevice(server, device))) return device;
    if (ownDevice) {
        const json member =
            rowWhere(server, QStringLiteral("family_members"), "id", textOf(device, "family_member_id"));
        if (textOf(member, "user_id") == caller->toStdString()) return device;
    }
    return forbidden();
}

void announce(ProcedureHost& server, const std::string& familyId, const QString& table, const char* entityType,
              const char* op, const json& record) {
    if (familyId.empty()) return;
    // A reader learns from the log which kinds of rows to pull again, so an
    // entry that a newer one of the same row follows tells it nothing more:
    // only the newest entry of each row is kept. The log then grows with the
    // family's rows, not with its history (a heartbeat a minute), and a
    // change costs the same however long the family has been running.
    const std::string entityId = textOf(record, "id");
    const QString logTable = QStringLiteral("sync_log");
    for (const auto& row : server.rowsWhere(logTable, QStringLiteral("entity_id"), entityId)) {
        // The entity id alone does not identify the row: entries with the same id under another
        // family or entity type are left in place.
        if (textOf(row, "family_id") == familyId && textOf(row, "entity_type") == entityType)
            server.deleteRowsWhere(logTable, QStringLiteral("id"), row.value("id", json()));
    }
    // And at most so many entries of a family in all: the oldest go.
    server.trimRows(logTable, QStringLiteral("family_id"), QString::fromStdString(familyId), kSyncLogRows - 1);
    // The trim above leaves room for this entry: 999 kept and one added make the 1000 of
    // kSyncLogRows. Trimming to the full limit would leave 1001 after the write.
    const json entry{{"id", server.nextSerial(logTable, QStringLiteral("id"))},
                     {"family_id", familyId},
                     {"entity_type", entityType},
                     {"entity_id", entityId},
                     {"op", op},
                     {"version", nullptr},
                     {"created_at", instantText(now())}};
    server.putRow(logTable, QStringLiteral("id"), entry);
    // With live changes on, the write itself has already reached the channels.
    if (server.liveChanges()) return;
    // Works on a copy, so the caller's record keeps its token hash while the channel's subscribers
    // do not receive it. The log entry needs no such step because it holds only ids and the kind
    // of change.
    json shown = record;
    shown.erase("device_token_hash");
    const QString type = QString::fromLatin1(op).toUpper();
    server.pushChange(QStringLiteral("realtime:murvello:") + QString::fromStdString(familyId), QStringLiteral("public"),
                      table, type, shown);
}

QTimeZone zoneOf(const json& device) {
    const QTimeZone zone(QByteArray::fromStdString(textOf(device, "time_zone")));
    // A zone name Qt does not recognise gives an invalid zone; UTC stands in for it, so wallText
    // and localMidnight get a zone they can convert with.
    return zone.isValid() ? zone : QTimeZone::utc();
}

std::string wallText(const QDateTime& instant, const QTimeZone& zone) {
    return instant.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

QDateTime localMidnight(const QDateTime& instant, const QTimeZone& zone, int days) {
    // Days are added to the local date, not as 24-hour steps, so a day of 23 or 25 hours still
    // ends at midnight. For 2024-03-10T01:30Z at offset -03:00 the local day is 9 March: `days` 0
    // gives 2024-03-09T03:00Z and 1 gives 2024-03-10T03:00Z.
    const QDate day = instant.toTimeZone(zone).date().addDays(days);
    return QDateTime(day, QTime(0, 0), zone).toUTC();
}

// --- rule set documents --------------------------------------------------------

namespace {

// Deleted rows stay in their table with deleted_at set; an absent or null column means the row
// still counts.
bool live(const json& row) { return row.value("deleted_at", json()).is_null(); }

// The rows of a rule set's child table in the order they were written.
json childRows(const ProcedureHost& server, const QString& table, const std::string& ruleSetId) {
    json rows = json::array();
    for (const auto& row : server.rowsWhere(table, QStringLiteral("rule_set_id"), ruleSetId)) {
        if (live(row)) rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        // Ties keep the order they were written in.
        const QDateTime never = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        // Times are parsed because their text does not sort by time: 12:00:05.250Z comes before
        // 12:00:05Z as text, since a dot sorts before Z. A row with a missing or unreadable
        // created_at counts as 1970 and goes ahead of later ones.
        return instantOf(a.value("created_at", json())).value_or(never) <
               instantOf(b.value("created_at", json())).value_or(never);
    });
    return rows;
}

// A column's value, `fallback` when it is null or absent.
json valueOr(const json& row, const char* column, const json& fallback) {
    const auto found = row.find(column);
    // json::value() would hand back a stored null, as its default covers only a missing key; this
    // treats both alike.
    return found == row.end() || found->is_null() ? fallback : *found;
}

// Leaves the key out altogether when the column is null or absent, so optional members do not
// appear as null in a document.
void copyIf(json& to, const char* key, const json& from, const char* column) {
    const auto found = from.find(column);
    if (found != from.end() && !found->is_null()) to[key] = *found;
}

}  // namespace

// Not a plain read: when the content differs from what was last served, it writes
// rule_set_versions and the version column of the set's own row. That is why the host is not const
// here.
std::optional<json> ruleSetDocument(ProcedureHost& server, const json& ruleSet) {
    const std::string id = textOf(ruleSet, "id");
    const std::string mode = textOf(ruleSet, "mode").empty() ? std::string("personal") : textOf(ruleSet, "mode");
    json document = json::object();
    document["ruleset_id"] = id;
    document["mode"] = mode;
    const json friction = valueOr(ruleSet, "friction", json());
    document["friction"] = friction.is_object() ? friction : json{{"type", "none"}};
    const std::string action = textOf(ruleSet, "default_action");
    document["defaults"] = {{"action", action.empty() ? std::string("allow") : action}};

    const json pin = rowWhere(server, QStringLiteral("rule_set_pins"), "rule_set_id", id);
    // Only a PIN with a stored hash counts as present. Without one a parental set yields no
    // document, while a set of another mode is served without the parental_pin block.
    if (!pin.is_null() && !textOf(pin, "argon2_hash").empty()) {
        json block{{"present", true}};
        if (!textOf(pin, "set_by").empty()) block["set_by"] = textOf(pin, "set_by");
        document["parental_pin"] = block;
    } else if (mode == "parental") {
        return std::nullopt;
    }

    // Modes first: a rule of a mode that is gone is left out, as it would
    // never be active, rather than failing the whole document on the device.
    json modes = json::array();
    QStringList modeIds;
    for (const auto& row : childRows(server, QStringLiteral("rule_set_modes"), id)) {
        json item{{"id", textOf(row, "external_id")},
                  {"name", valueOr(row, "name", json(""))},
                  {"enabled", row.value("enabled", json()).is_boolean() ? row["enabled"] : json(false)}};
        copyIf(item, "schedule", row, "schedule");
        // Rules refer to a mode by its external_id, not by the row's id, so this list is what the
        // rules below are checked against.
        modeIds << QString::fromStdString(textOf(row, "external_id"));
        modes.push_back(item);
    }
    bool needsModes = false;
    json rules = json::array();
    for (const auto& row : childRows(server, QStringLiteral("rules"), id)) {
        // Null here means the rule belongs to no mode and is kept. A rule whose target is not an
        // object is dropped on its own, and the rest of the document still goes out.
        const json mode = row.value("mode_external_id", json());
        if (!row.value("target", json()).is_object() ||
            (mode.is_string() && !modeIds.contains(QString::fromStdString(mode.get<std::string>()))))
            continue;
        json rule{{"id", textOf(row, "external_id")},
                  {"action", valueOr(row, "action", json("block"))},
                  {"priority", valueOr(row, "priority", json(0))},
                  {"target", row["target"]}};
        copyIf(rule, "schedule", row, "schedule");
        copyIf(rule, "expires_at", row, "expires_at");
        copyIf(rule, "source", row, "source");
        copyIf(rule, "mode_id", row, "mode_external_id");
        needsModes = needsModes || rule.contains("mode_id");
        rules.push_back(rule);
    }
    document["rules"] = rules;
    json quotas = json::array();
    for (const auto& row : childRows(server, QStringLiteral("rule_set_quotas"), id)) {
        if (!row.value("target", json()).is_object()) continue;
        json item{{"id", textOf(row, "external_id")},
                  {"target", row["target"]},
                  {"minutes_per_day", valueOr(row, "minutes_per_day", json(0))}};
        // A priority of zero is left out, so a quota with zero and one with no priority give the
        // same document and the same digest.
        if (row.value("priority", json()).is_number() && row["priority"] != 0) item["priority"] = row["priority"];
        quotas.push_back(item);
    }
    if (!modes.empty()) document["modes"] = modes;
    if (!quotas.empty()) document["quotas"] = quotas;
    const json stored = ruleSet.value("schema_version", json());
    const qint64 schema = stored.is_number_integer() ? stored.get<qint64>() : 1;
    // Modes or quotas need at least schema 2: a stored 1 with one quota is served as 2, a stored 3
    // stays 3, and a stored 0 with rules alone becomes 1.
    document["schema_version"] =
        (needsModes || !modes.empty() || !quotas.empty()) ? std::max<qint64>(schema, 2) : std::max<qint64>(schema, 1);

    // The hosted project raises a set's version whenever its rows change; here
    // the content is compared with what was last served.
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(document.dump()), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    // The digest is taken before version and updated_at are set; with them inside, each raise
    // would change the digest and cause another. It also depends on childRows giving a steady
    // order, because reordered rules would count as new content.
    json known = rowWhere(server, QStringLiteral("rule_set_versions"), "rule_set_id", id);
    if (known.is_null() || textOf(known, "digest") != digest) {
        const json column = ruleSet.value("version", json());
        qint64 version = column.is_number_integer() ? column.get<qint64>() : 1;
        if (!known.is_null()) {
            // A version that cannot grow cannot tell the change apart: no
            // document is served under it.
            const json last = known.value("version", json(1));
            const qint64 served = last.is_number_integer() ? last.get<qint64>() : 1;
            if (served >= LLONG_MAX || version >= LLONG_MAX) return std::nullopt;
            // Takes the larger of the set's own column and one past the last served: served 4 with
            // column 2 gives 5, with column 9 gives 9. The limit check above keeps served + 1 from
            // overflowing.
            version = std::max(version, served + 1);
        }
        known = {{"rule_set_id", id},
                 {"digest", digest},
                 {"version", std::max<qint64>(version, 1)},
                 {"changed_at", instantText(now())}};
        putRow(server, QStringLiteral("rule_set_versions"), "rule_set_id", known);
        for (json row : server.rowsWhere(QStringLiteral("rule_sets"), QStringLiteral("id"), id)) {
            // Written back so the set's row and its document show the same number. The version is
            // not part of the digest, so this write does not count as a change on the next call.
            row["version"] = known["version"];
            server.putRow(QStringLiteral("rule_sets"), QStringLiteral("id"), row);
        }
    }
    // Unchanged content takes both values from the stored record, so repeated reads return the
    // same version and time.
    document["version"] = known["version"];
    document["updated_at"] = known["changed_at"];
    return document;
}

bool isAssigned(const ProcedureHost& server, const std::string& deviceId, const std::string& ruleSetId) {
    for (const auto& row : server.rowsWhere(QStringLiteral("device_rule_assignments"), QStringLiteral("device_id"), deviceId)) {
        if (textOf(row, "rule_set_id") == ruleSetId) return true;
    }
    return false;
}

json assignedDocuments(ProcedureHost& server, const json& device) {
    const std::string deviceId = textOf(device, "id");
    const std::string familyId = familyOfDevice(server, device);
    json assignments = server.rowsWhere(QStringLiteral("device_rule_assignments"), QStringLiteral("device_id"), deviceId);
    // Oldest assignment first; an unreadable assigned_at counts as 1970, and equal times keep the
    // order the host returned.
    std::stable_sort(assignments.begin(), assignments.end(), [](const json& a, const json& b) {
        const QDateTime never = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        return instantOf(a.value("assigned_at", json())).value_or(never) <
               instantOf(b.value("assigned_at", json())).value_or(never);
    });
    json documents = json::array();
    for (const auto& assignment : assignments) {
        const json set = rowWhere(server, QStringLiteral("rule_sets"), "id", textOf(assignment, "rule_set_id"));
        // Only the device's own family's sets, whoever wrote the assignment.
        if (set.is_null() || textOf(set, "family_id") != familyId) continue;
        // A set that cannot form a document is skipped, so the others still reach the device and
        // the list may be shorter than its assignments.
        if (auto document = ruleSetDocument(server, set)) documents.push_back(*document);
    }
    return documents;
}

}  // namespace murvello::local_backend::procedures
