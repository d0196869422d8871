// What a paired computer calls with its device token, and what its
// enforcement service reports.

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

#include "servers/procedures/procedure_handlers.h"
#include "servers/procedures/procedure_support.h"

namespace murvello::local_backend::procedures {

namespace device_procedures {

const QString kCommands = QStringLiteral("device_commands");
const QString kRequests = QStringLiteral("time_requests");
const QString kCoins = QStringLiteral("coin_events");

// How long a request waits for a guardian, and how long a denied one keeps
// the same app from being asked again.
constexpr int kRequestMinutes = 30;
constexpr int kCooldownMinutes = 10;
// How many rows timeRequests returns, counted from the newest.
constexpr int kRecentRequests = 20;
// How many rows one memberCoinEvents answer carries; a 101st row waiting sets has_more.
constexpr std::size_t kCoinPage = 100;

HttpResponse nothing() { return rpcResult(nullptr); }

// A row for which instantOf finds no instant does not expire. The end itself counts as past: a row
// ending at 12:30:00 is expired at 12:30:00.
bool expired(const json& row, const char* key, const QDateTime& at) {
    const auto when = instantOf(row.value(key, json()));
    return when && *when <= at;
}

// --- rule sets, PIN and commands ----------------------------------------------

HttpResponse rulesetsByToken(ProcedureHost& server, const json& params) {
    // Checked holds either the refusal to send back or the device's row. The handlers here that
    // take a token start with this pair of lines, and std::get<json> is valid only after the
    // refusal has been ruled out.
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    return rpcResult(assignedDocuments(server, std::get<json>(checked)));
}

// Gives the PIN hash of one rule set to a device that uses it. The set must exist, be assigned to
// this device and belong to the device's family; failing any of the three gives the same answer,
// so a caller cannot tell an unknown set from one of another family.
HttpResponse fetchPinHash(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const std::string ruleSetId = textOf(params, "p_rule_set_id");
    const json set = rowWhere(server, QStringLiteral("rule_sets"), "id", ruleSetId);
    if (set.is_null() || !isAssigned(server, textOf(device, "id"), ruleSetId) ||
        textOf(set, "family_id") != familyOfDevice(server, device))
        return forbidden();
    const json pin = rowWhere(server, QStringLiteral("rule_set_pins"), "rule_set_id", ruleSetId);
    const std::string hash = textOf(pin, "argon2_hash");
    // A set with no stored hash answers null, which the caller can tell apart from a hash, and not
    // an empty string.
    return rpcResult(hash.empty() ? json() : json(hash));
}

// Commands not yet acknowledged, delivered ones included: an acknowledgement
// lost on the way must not lose the command.
HttpResponse pendingCommands(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const std::string deviceId = textOf(device, "id");
    const QDateTime at = now();
    json rows = server.rowsWhere(kCommands, QStringLiteral("device_id"), deviceId);
    json pending = json::array();
    json delivered = json::array();
    // Sorts the rows into two lists: pending is what the answer carries, delivered is the part of
    // it handed out for the first time, which must also be written back.
    for (auto& row : rows) {
        // Acknowledged commands and those past their end drop out here; a command without an end
        // stays until it is acknowledged.
        if (!row.value("acked_at", json()).is_null() ||
            expired(row, "expires_at", at))
            continue;
        if (row.value("delivered_at", json()).is_null()) {
            // The stamp is set before the row is copied into the two lists. A later fetch finds
            // delivered_at filled, so it returns the command again but neither rewrites nor
            // announces it.
            row["delivered_at"] = instantText(at);
            delivered.push_back(row);
        }
        pending.push_back(row);
    }
    // The stamps are all stored before the first announcement, so whoever reads the table on
    // hearing of one finds the others in place too.
    for (const auto& row : delivered) putRow(server, kCommands, "id", row);
    for (const auto& row : delivered)
        announce(server, familyOfDevice(server, device), kCommands, "device_command", "update", row);
    // Oldest first, so the device receives commands in the order they were created; a later one
    // may be meant to override an earlier one. The stable sort keeps stored order for equal times.
    std::stable_sort(pending.begin(), pending.end(), [](const json& a, const json& b) {
        return instantOf(a.value("created_at", json())).value_or(QDateTime()) <
               instantOf(b.value("created_at", json())).value_or(QDateTime());
    });
    json answer = json::array();
    for (const auto& row : pending) {
        // The device gets just what it needs to run the command and acknowledge it by id. Missing
        // params become an empty object.
        answer.push_back(
            {{"id", row["id"]}, {"cmd", row.value("cmd", json())}, {"params", row.value("params", json::object())}});
    }
    return rpcResult(answer);
}

// Marks a command as handled, which takes it out of pendingCommands. A command of another device
// is refused exactly as an unknown id is.
HttpResponse ackCommand(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    json command = rowWhere(server, kCommands, "id", textOf(params, "p_command_id"));
    if (command.is_null() || textOf(command, "device_id") != textOf(device, "id")) return forbidden();
    const std::string at = instantText(now());
    // Filled when the acknowledgement comes for a command not yet stamped, so that an acknowledged
    // row has a delivery time as well.
    if (command.value("delivered_at", json()).is_null()) command["delivered_at"] = at;
    // A repeated acknowledgement keeps the first time, so the device may send it again when it did
    // not see the answer.
    if (command.value("acked_at", json()).is_null()) command["acked_at"] = at;
    // An error text replaces an earlier one; a repeat without p_error leaves the stored error as
    // it was.
    if (isText(params, "p_error")) command["ack_error"] = params["p_error"];
    putRow(server, kCommands, "id", command);
    announce(server, familyOfDevice(server, device), kCommands, "device_command", "update", command);
    return nothing();
}

// --- coins ----------------------------------------------------------------------

struct CoinRow {
    // What a ledger id yields: its kind, the day the coins count for, and the lesson, game,
    // mission or trade they came from.
    std::string kind, day, sourceId;
};

// Ledger ids say what a row is: "lesson|<lesson>", "game|<day>|<game>",
// "mission|<day>|<mission>", "trade|<uuid>".
std::optional<CoinRow> coinRowOf(const QString& id, const QString& occurredDay) {
    static const QRegularExpression dayForm(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QStringList parts = id.split(QLatin1Char('|'));
    const QString kind = parts.value(0);
    // These ids carry no day, so the day of the event is used: "lesson|abc" with occurredDay
    // 2024-05-03 gives kind lesson, day 2024-05-03 and source abc.
    if ((kind == u"lesson" || kind == u"trade") && parts.size() == 2 && !parts[1].isEmpty())
        return CoinRow{kind.toStdString(), occurredDay.toStdString(), parts[1].toStdString()};
    // Here the id's own day wins over occurredDay: "game|2024-05-02|memo" counts for 2024-05-02
    // even when it is reported as occurring on the 3rd.
    if ((kind == u"game" || kind == u"mission") && parts.size() == 3 && dayForm.match(parts[1]).hasMatch() &&
        !parts[2].isEmpty())
        return CoinRow{kind.toStdString(), parts[1].toStdString(), parts[2].toStdString()};
    // Reached by an unknown kind, an empty source, a day of another form or a wrong number of
    // parts. A source holding "|" adds a part and so ends here too.
    return std::nullopt;
}

// Stores a batch of ledger entries, each judged alone: an entry that fails is listed in refused
// with a reason while the rest go on. An entry may be sent again at will, because one already
// stored is accepted without a second row.
HttpResponse reportCoinEvents(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    if (!params["p_events"].is_array()) return invalidArgument(QStringLiteral("p_events precisa ser uma lista"));
    const std::string memberId = textOf(device, "family_member_id");

    json accepted = json::array();
    json refused = json::array();
    const auto refuse = [&](const json& id, const char* reason) {
        refused.push_back({{"id", id}, {"reason", reason}});
    };
    for (const auto& event : params["p_events"]) {
        // An entry without a text id cannot be named in either list, so it is passed over.
        if (!event.is_object() || !isText(event, "id")) continue;
        const std::string eventId = textOf(event, "id");
        // The key joins member and event id, so the same event reported by two computers of one
        // child is one row, while two children may both have "lesson|abc".
        const std::string key = memberId + "/" + eventId;
        // Checked before the entry is validated: a device that missed the first answer gets its
        // entry accepted again, and the coins are not counted twice.
        if (!server.rowsWhere(kCoins, QStringLiteral("id"), key).empty()) {
            accepted.push_back(eventId);
            continue;
        }
        const auto occurred = instantOf(event.value("occurred_at", json()));
        const json minutes = event.value("minutes", json());
        // The instant is moved to the device's time zone before its date is taken, since the day
        // is the child's calendar day: 2024-05-04 01:30 UTC in a zone three hours behind is
        // 2024-05-03.
        const auto row = occurred
                             ? coinRowOf(QString::fromStdString(eventId),
                                         occurred->toTimeZone(zoneOf(device)).toString(QStringLiteral("yyyy-MM-dd")))
                             : std::nullopt;
        if (!row || !minutes.is_number_integer()) {
            refuse(event["id"], "invalid");
            continue;
        }
        const qint64 amount = minutes.get<qint64>();
        // Trades spend and the other kinds earn, so the sign must fit the kind: trade with -30 and
        // game with 30 pass, trade with 30 and game with -30 do not. A game with 0 slips past the
        // sign test, hence the separate test for zero. Both 600 and -600 are still allowed.
        if ((row->kind == "trade") != (amount < 0) || amount == 0 || amount > 600 || amount < -600) {
            refuse(event["id"], "invalid_minutes");
            continue;
        }
        const json detail = event.value("detail", json::object());
        // The row keeps the member-bound key in id and the device's own id in event_id, which is
        // what memberCoinEvents sends back. The seq drawn here is the position that its cursor
        // pages by. A detail that is not an object is stored as an empty one.
        putRow(server, kCoins, "id",
                       {{"id", key},
                        {"event_id", eventId},
                        {"seq", server.nextSerial(kCoins, QStringLiteral("seq"))},
                        {"device_id", device["id"]},
                        {"member_id", memberId},
                        {"kind", row->kind},
                        {"day", row->day},
                        {"minutes", amount},
                        {"source_id", row->sourceId},
                        {"detail", detail.is_object() ? detail : json::object()},
                        {"occurred_at", instantText(*occurred)},
                        {"received_at", instantText(now())}});
        accepted.push_back(eventId);
    }
    return rpcResult({{"accepted", accepted}, {"refused", refused}});
}

// The child's rows from every device of the member, after the cursor.
HttpResponse memberCoinEvents(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const std::string memberId = textOf(std::get<json>(checked), "family_member_id");
    const json since = params.value("p_since", json());
    bool cursorOk = true;
    // The cursor travels as text, as the answer below writes it. Missing or null starts from 0; a
    // JSON number, or text that is not a whole number, is refused below.
    const qint64 after = since.is_string() ? QString::fromStdString(since.get<std::string>()).toLongLong(&cursorOk) : 0;
    if (!cursorOk || (!since.is_null() && !since.is_string()))
        return invalidArgument(QStringLiteral("cursor inválido"));
    json mine = json::array();
    for (const auto& row : server.rowsWhere(kCoins, QStringLiteral("member_id"), memberId)) {
        // Strictly greater, because the cursor is the seq of the last row already sent.
        if (row.value("seq", json(0)).get<qint64>() > after)
            mine.push_back(row);
    }
    // The page must be cut in seq order: with any other order the cursor could move past a row
    // that was left out, and the child would not receive it.
    std::sort(mine.begin(), mine.end(),
              [](const json& a, const json& b) { return a["seq"].get<qint64>() < b["seq"].get<qint64>(); });
    json events = json::array();
    // Starts at the given cursor, so an empty page hands the same cursor back and the next call
    // does not begin again from 0.
    qint64 last = after;
    // With 250 rows and no cursor, the calls find 250, 150 and 50 rows, send 100, 100 and 50, and
    // answer has_more true, true and false.
    for (std::size_t i = 0; i < mine.size() && i < kCoinPage; ++i) {
        const json& row = mine[i];
        events.push_back({{"id", row["event_id"]},
                          {"kind", row["kind"]},
                          {"day", row["day"]},
                          {"minutes", row["minutes"]},
                          {"source_id", row["source_id"]},
                          {"occurred_at", row["occurred_at"]},
                          {"received_at", row["received_at"]},
                          {"detail", row["detail"]}});
        last = row["seq"].get<qint64>();
    }
    return rpcResult(
    {{"events", events}, {"cursor", std::to_string(last)}, {"has_more", mine.size() > kCoinPage}});
}

// --- time requests -----------------------------------------------------------------

bool sameText(const json& a, const json& b, const char* key) {
    return QString::fromStdString(textOf(a, key)).compare(QString::fromStdString(textOf(b, key)), Qt::CaseInsensitive) ==
           0;
}

// An app by its identifier, a site by its pattern: what a grant names and the
// child's rules are matched by.
bool sameTarget(const json& a, const json& b) {
    // The type must match exactly, and a type other than app or domain matches nothing, not even
    // itself. Platform and label play no part.
    const std::string type = textOf(a, "type");
    if (type != textOf(b, "type")) return false;
    if (type == "app") return sameText(a, b, "identifier");
    if (type == "domain") return sameText(a, b, "pattern");
    return false;
}

// Whether the device's sets could be holding the app or site back: a rule or
// quota naming it, or a set that blocks by default. Schedules and modes are the
// device's to evaluate; the block screen asked because it is blocked now.
bool mayBeBlocked(const json& documents, const json& target) {
    // Leans towards yes: one set that blocks by default, one blocking rule or one quota on the
    // target is enough, even where another set allows it. A device without sets gives false. Each
    // document must carry defaults, since operator[] on a const json does not add a missing
    // member.
    for (const auto& document : documents) {
        if (document["defaults"].value("action", json()) == "block") return true;
        for (const auto& rule : document.value("rules", json::array())) {
            if (rule.value("action", json()) == "block" && sameTarget(rule.value("target", json()), target)) return true;
        }
        for (const auto& quota : document.value("quotas", json::array())) {
            if (sameTarget(quota.value("target", json()), target)) return true;
        }
    }
    return false;
}

// A request row as both the child and the guardian read it, with its
// command's delivery.
json requestView(const ProcedureHost& server, json row, const QDateTime& at) {
    // Changed in this copy alone; the stored row stays pending until answerTimeRequest finds it
    // out of time.
    if (textOf(row, "status") == "pending" && expired(row, "expires_at", at)) row["status"] = "expired";
    json command = nullptr;
    // A request has a command once it was granted. Without one, or when the command's row is gone,
    // the view carries command as null, so the key is there either way.
    if (row.value("command_id", json()).is_string()) {
        const json found = rowWhere(server, kCommands, "id", textOf(row, "command_id"));
        if (!found.is_null()) {
            command = {{"id", found["id"]},
                       {"delivered_at", found.value("delivered_at", json())},
                       {"acked_at", found.value("acked_at", json())},
                       {"ack_error", found.value("ack_error", json())}};
        }
    }
    row["command"] = command;
    row["retry_at"] = nullptr;
    // Holds the user id of the guardian who answered, which the view leaves out.
    row.erase("answered_by");
    return row;
}

// Files a child's request for more time. The order matters: arguments first, then a repeat of a
// known request, then whether the device is supervised and the target can be blocked, then waiting
// or recently denied requests, and the row is stored last. Refusals a child can meet in normal use
// come back as a result with an error member.
HttpResponse requestTime(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const std::string deviceId = textOf(device, "id");
    const json given = params["p_target"];
    const QString requestId = QString::fromStdString(textOf(params, "p_request_id"));
    // The device chooses the id, which is what makes sending it again harmless. It must read as a
    // UUID, but the row is kept under the text as sent, so a repeat has to spell it the same way.
    if (QUuid::fromString(requestId).isNull()) return invalidArgument(QStringLiteral("p_request_id inválido"));
    const bool app = textOf(given, "type") == "app" && isText(given, "identifier");
    const bool site = textOf(given, "type") == "domain" && !textOf(given, "pattern").empty();
    if (!given.is_object() || (!app && !site)) return invalidArgument(QStringLiteral("p_target inválido"));
    // Leaving p_minutes out asks for 15; otherwise a whole number from 1 to 60 is needed.
    const json minutesGiven = params.value("p_minutes", json(15));
    if (!minutesGiven.is_number_integer() || minutesGiven.get<qint64>() < 1 || minutesGiven.get<qint64>() > 60)
        return invalidArgument(QStringLiteral("p_minutes inválido"));

    const QDateTime at = now();
    // Sending the same request again gives the same row.
    const json earlier = rowWhere(server, kRequests, "id", requestId.toStdString());
    // Must come before the search for waiting requests below, or a repeat would meet its own row
    // and be told already_pending. An id that another device has used is refused without showing
    // that row.
    if (!earlier.is_null()) {
        if (textOf(earlier, "device_id") != deviceId) return invalidArgument(QStringLiteral("p_request_id em uso"));
        return rpcResult(requestView(server, earlier, at));
    }

    const json documents = assignedDocuments(server, device);
    // One parental set is enough. A device with no sets at all is refused, as any_of over nothing
    // is false.
    const bool supervised = std::any_of(documents.begin(), documents.end(),
                                        [](const json& document) { return document.value("mode", json()) == "parental"; });
    if (!supervised) return forbidden();
    // Built afresh from the known members, so whatever else p_target carried is not stored, nor
    // passed on in the grant command.
    json target;
    if (app) {
        target = {{"type", "app"},
                  {"platform", isText(given, "platform") ? given["platform"] : json("windows")},
                  {"identifier", given["identifier"]}};
        if (isText(given, "label")) target["label"] = given["label"];
    } else {
        target = {{"type", "domain"}, {"pattern", given["pattern"]}};
    }
    if (!mayBeBlocked(documents, target)) return rpcResult({{"error", "not_blocked"}});

    // Just requests for the same target stand in the way, so a child may wait on an app and a site
    // at once.
    for (const auto& row : server.rowsWhere(kRequests, QStringLiteral("device_id"), deviceId)) {
        if (!sameTarget(row.value("target", json()), target)) continue;
        if (textOf(row, "status") == "pending" && !expired(row, "expires_at", at))
            return rpcResult({{"error", "already_pending"}, {"expires_at", row["expires_at"]}});
        const auto answered = instantOf(row.value("answered_at", json()));
        // Denied at 12:00, the target may be asked for again at 12:10: a request at 12:09 gets
        // cooldown with retry_at 12:10, while one at 12:10 exactly passes, since the comparison is
        // strict.
        if (textOf(row, "status") == "denied" && answered && answered->addSecs(kCooldownMinutes * 60) > at) {
            return rpcResult(
    {{"error", "cooldown"}, {"retry_at", instantText(answered->addSecs(kCooldownMinutes * 60))}});
        }
    }

    // The answer fields start as null; answerTimeRequest fills them. Asked at 12:00, the request
    // stops waiting at 12:30.
    const json row{{"id", requestId.toStdString()},
                   {"device_id", deviceId},
                   {"target", target},
                   {"minutes", minutesGiven},
                   {"status", "pending"},
                   {"requested_at", instantText(at)},
                   {"expires_at", instantText(at.addSecs(kRequestMinutes * 60))},
                   {"answered_at", nullptr},
                   {"answered_by", nullptr},
                   {"command_id", nullptr}};
    putRow(server, kRequests, "id", row);
    announce(server, familyOfDevice(server, device), kRequests, "time_request", "insert", row);
    return rpcResult(requestView(server, row, at));
}

HttpResponse timeRequests(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const std::string deviceId = textOf(std::get<json>(checked), "id");
    json mine = server.rowsWhere(kRequests, QStringLiteral("device_id"), deviceId);
    // Newest first, and sorted before the cut below, so the rows left out are the oldest.
    std::stable_sort(mine.begin(), mine.end(), [](const json& a, const json& b) {
        return instantOf(a.value("requested_at", json())).value_or(QDateTime()) >
               instantOf(b.value("requested_at", json())).value_or(QDateTime());
    });
    // Taken once, so the rows of one answer are judged expired or not against the same instant.
    const QDateTime at = now();
    json answer = json::array();
    for (std::size_t i = 0; i < mine.size() && i < static_cast<std::size_t>(kRecentRequests); ++i)
        answer.push_back(requestView(server, mine[i], at));
    return rpcResult(answer);
}

// --- the service's reports ----------------------------------------------------------

HttpResponse reportHeartbeat(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    json device = std::get<json>(checked);
    const json state = params.value("p_enforcement_state", json());
    const json version = params.value("p_active_ruleset_version", json());
    if (!state.is_null() && !state.is_object()) return invalidArgument(QStringLiteral("p_enforcement_state inválido"));
    if (!version.is_null() && !version.is_number_integer())
        return invalidArgument(QStringLiteral("p_active_ruleset_version inválido"));
    device["last_heartbeat_at"] = instantText(now());
    // Leaving the argument out keeps the stored value, whereas sending null clears it; that is why
    // contains is asked here, when state is null in both cases. The version below follows the same
    // rule.
    if (params.contains("p_enforcement_state")) device["enforcement_state"] = state;
    if (params.contains("p_active_ruleset_version")) device["active_ruleset_version"] = version;
    putRow(server, QStringLiteral("devices"), "id", device);
    announce(server, familyOfDevice(server, device), QStringLiteral("devices"), "device", "update", device);
    return nothing();
}

// Stores one tamper event of the device; an id already stored is left as it is.
bool storeTamper(ProcedureHost& server, const json& device, const std::string& id, const json& kind,
                 const json& detail, const json& occurredAt) {
    // The id is looked up across devices, and the first report wins. False tells
    // reportTamperEvents not to count it.
    if (!rowWhere(server, QStringLiteral("tamper_events"), "id", id).is_null()) return false;
    // A time that cannot be read is replaced by the present, so the event is kept rather than
    // lost; a readable one is stored as it was sent. The acknowledged fields start as null.
    const json row{{"id", id},
                   {"device_id", device["id"]},
                   {"kind", kind},
                   {"detail", detail.is_object() ? detail : json::object()},
                   {"occurred_at", instantOf(occurredAt) ? occurredAt : json(instantText(now()))},
                   {"acknowledged_at", nullptr},
                   {"acknowledged_by", nullptr},
                   {"created_at", instantText(now())}};
    putRow(server, QStringLiteral("tamper_events"), "id", row);
    announce(server, familyOfDevice(server, device), QStringLiteral("tamper_events"), "tamper_event", "insert", row);
    return true;
}

// Takes a batch that may be sent again. Entries without a text kind or a UUID as id are passed
// over, and the answer counts the newly stored ones: three events of which one is already known
// give 2.
HttpResponse reportTamperEvents(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    if (!params["p_events"].is_array()) return invalidArgument(QStringLiteral("p_events precisa ser uma lista"));
    int stored = 0;
    for (const auto& event : params["p_events"]) {
        if (!event.is_object() || !isText(event, "kind")) continue;
        // Parsed and written out again in one form, so an id sent with braces or in capitals finds
        // the row stored without them.
        const QUuid id = QUuid::fromString(QString::fromStdString(textOf(event, "id")));
        if (id.isNull()) continue;
        stored += storeTamper(server, std::get<json>(checked), id.toString(QUuid::WithoutBraces).toStdString(),
                              event["kind"], event.value("detail", json()), event.value("occurred_at", json()));
    }
    return rpcResult(stored);
}

HttpResponse reportTamper(ProcedureHost& server, const json& params) {
    Checked checked = deviceForToken(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    if (!isText(params, "p_kind")) return invalidArgument(QStringLiteral("p_kind inválido"));
    // A single report brings no id, so each call gets a new one and sending it twice stores two
    // events, unlike the batch above.
    storeTamper(server, std::get<json>(checked), newId(), params["p_kind"], params.value("p_detail", json()),
                params.value("p_occurred_at", json()));
    return nothing();
}

}  // namespace device_procedures

}  // namespace murvello::local_backend::procedures
