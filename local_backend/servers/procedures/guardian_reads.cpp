// What a signed-in user reads and reports about a device: the app's own
// heartbeat, rule set documents, and the guardian's activity, usage and week
// report, computed from what the backend holds (heartbeats, tamper events,
// time requests, rules and the child's coin rows). This backend receives no
// app usage, so usage figures are zero and their coverage is unknown.

#include <algorithm>
#include <map>

#include "servers/procedures/procedure_handlers.h"
#include "servers/procedures/procedure_support.h"

namespace murvello::local_backend::procedures {

namespace guardian_reads {

// Answers signed-in calls about one device or rule set. The heartbeat handler is the only one here
// that writes: it stores the device row and then announces it. The guardian's reads share one
// path: deviceForUser yields either a refusal, returned as it stands, or the device row, whose
// time zone then fixes the local days the answer covers. Activity, usage and the week report take
// their bounds from a Window, and rows count only if their timestamp falls inside it. Nothing is
// kept between calls, so each answer is computed afresh from the stored rows.
struct Window {
    std::string period;
    QDateTime start;  // UTC instants of the device's local midnights
    QDateTime end;
};

// A missing p_period means "day", but a value that is not a string becomes empty text and yields
// no window, as an unknown word does. A week is today plus the six local days before it: offsets
// -6 to 1 span seven midnights-to-midnights, ending at the coming midnight.
std::optional<Window> windowOf(const json& params, const QTimeZone& zone) {
    const json given = params.value("p_period", json("day"));
    const std::string period = given.is_string() ? given.get<std::string>() : std::string();
    const QDateTime at = now();
    if (period == "day") return Window{period, localMidnight(at, zone), localMidnight(at, zone, 1)};
    if (period == "week") return Window{period, localMidnight(at, zone, -6), localMidnight(at, zone, 1)};
    return std::nullopt;
}

// The start is included and the end is not, so an event exactly at midnight belongs to the day
// that begins then and to no other. A row whose timestamp gives no instant is left out, which lets
// callers that passed this test read the same key without checking again.
bool within(const json& row, const char* key, const Window& window) {
    const auto when = instantOf(row.value(key, json()));
    return when && *when >= window.start && *when < window.end;
}

// The object test comes first because nlohmann's value() throws on anything but an object, and a
// stored detail may be null. Numbers with a fraction type, even 7.0, come back as null.
json wholeOrNull(const json& detail, const char* key) {
    const json value = detail.is_object() ? detail.value(key, json()) : json();
    return value.is_number_integer() ? value : json();
}

json textOrNull(const json& detail, const char* key) {
    const json value = detail.is_object() ? detail.value(key, json()) : json();
    return value.is_string() ? value : json();
}

json tamperIn(const ProcedureHost& server, const std::string& deviceId, const Window& window) {
    json rows = json::array();
    for (const auto& row : server.rowsWhere(QStringLiteral("tamper_events"), QStringLiteral("device_id"), deviceId)) {
        if (within(row, "occurred_at", window)) rows.push_back(row);
    }
    return rows;
}

// Rows are found by the family member, not by the device, so lessons the same child did elsewhere
// are included as well.
json lessonsIn(const ProcedureHost& server, const json& device, const Window& window) {
    json rows = json::array();
    for (const auto& row : server.rowsWhere(QStringLiteral("coin_events"), QStringLiteral("member_id"),
                                            textOf(device, "family_member_id"))) {
        if (textOf(row, "kind") == "lesson" &&
            within(row, "occurred_at", window))
            rows.push_back(row);
    }
    return rows;
}

// Zero points over the window: hours of the day, or days of the week.
json emptySeries(const Window& window, const QTimeZone& zone) {
    json points = json::array();
    // Hourly points step by 3600 elapsed seconds, so a local day of 23 or 25 hours gets 23 or 25
    // points. Days step through localMidnight instead of adding 86400 seconds, which keeps them on
    // local midnights when the clocks change.
    const bool hourly = window.period == "day";
    for (QDateTime point = window.start; point < window.end;) {
        points.push_back({{"start", wallText(point, zone)}, {"seconds", 0}});
        point = hourly ? point.addSecs(3600) : localMidnight(point, zone, 1);
    }
    return points;
}

// --- the app's own device ---------------------------------------------------------

HttpResponse heartbeat(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params, true);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    // This is a copy: the changes below reach the stored rows only through putRow, so a call
    // refused before then leaves the row untouched.
    json device = std::get<json>(checked);
    if (!device.value("revoked_at", json()).is_null()) return forbidden();
    const json state = params.value("p_enforcement_state", json());
    if (!state.is_null() && !state.is_object()) return invalidArgument(QStringLiteral("p_enforcement_state inválido"));
    device["last_heartbeat_at"] = instantText(now());
    // The default used above makes an absent argument and an explicit null look alike. Asking
    // contains() tells them apart: null overwrites the stored state, while absence keeps it.
    if (params.contains("p_enforcement_state")) device["enforcement_state"] = state;
    if (params.contains("p_active_ruleset_version"))
        device["active_ruleset_version"] = params["p_active_ruleset_version"];
    if (isText(params, "p_app_version")) device["app_version"] = params["p_app_version"];
    putRow(server, QStringLiteral("devices"), "id", device);
    announce(server, familyOfDevice(server, device), QStringLiteral("devices"), "device", "update", device);
    return rpcResult(nullptr);
}

HttpResponse deviceRulesets(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params, true);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    return rpcResult(assignedDocuments(server, std::get<json>(checked)));
}

// An unknown rule set and one the caller is not guardian of get the same refusal, so the answer
// doesn't reveal which ids exist. The null test must stay first, as the family is read from the
// row.
HttpResponse buildDocument(ProcedureHost& server, const json& params) {
    const auto caller = server.callerId();
    if (!caller) return notSignedIn();
    const json set = rowWhere(server, QStringLiteral("rule_sets"), "id", textOf(params, "p_rule_set_id"));
    if (set.is_null() || !isGuardianOf(server, *caller, textOf(set, "family_id"))) return forbidden();
    const auto document = ruleSetDocument(server, set);
    if (!document)
        return restError(409, QStringLiteral("55000"), QStringLiteral("conjunto parental sem PIN"));
    return rpcResult(*document);
}

// --- the guardian's reads ------------------------------------------------------------

HttpResponse appsToday(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const QTimeZone zone = zoneOf(device);
    return rpcResult({{"device_id", device["id"]},
                          {"time_zone", zone.id().toStdString()},
                          {"day_start", wallText(localMidnight(now(), zone), zone)},
                          {"apps", json::array()}});
}

// Gathers tamper events, time requests, added domains and lessons into one list, each paired with
// its instant, then sorts them newest first. The instants serve only for ordering; the answer
// carries the wall-clock text.
HttpResponse activity(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const QTimeZone zone = zoneOf(device);
    const auto window = windowOf(params, zone);
    if (!window) return invalidArgument(QStringLiteral("p_period inválido"));
    const std::string deviceId = textOf(device, "id");

    std::vector<std::pair<QDateTime, json>> items;
    const auto add = [&](const json& row, const char* key, json item) {
        // The instant is dereferenced unchecked, so every row passed here must already have passed
        // within() with this same key and window.
        const QDateTime at = *instantOf(row[key]);
        item["at"] = wallText(at, zone);
        items.emplace_back(at, std::move(item));
    };
    for (const auto& row : tamperIn(server, deviceId, *window))
        add(row, "occurred_at",
            {{"type", "tamper"}, {"kind", row.value("kind", json("unknown"))}, {"count", 1}, {"serious", true}});
    for (const auto& row : server.rowsWhere(QStringLiteral("time_requests"), QStringLiteral("device_id"), deviceId)) {
        if (!within(row, "requested_at", *window)) continue;
        std::string status = textOf(row, "status");
        const auto expires = instantOf(row.value("expires_at", json()));
        // Expiry is worked out while reading and shown only in the answer; the stored row stays
        // pending. A request expiring exactly now already counts as expired, and one without an
        // expiry stays pending.
        if (status == "pending" && expires && *expires <= now()) status = "expired";
        const auto answered = instantOf(row.value("answered_at", json()));
        add(row, "requested_at",
            {{"type", "time_request"},
             {"request_id", row["id"]},
             {"status", status},
             {"minutes", row.value("minutes", json(0))},
             {"target", row.value("target", json())},
             {"answered_at", answered ? json(wallText(*answered, zone)) : json()}});
    }
    // Rules hang on rule sets, not devices, so the assignments lead from the device to its sets
    // and on to their rules. A set assigned to two devices therefore shows its new domains in the
    // activity of both.
    for (const auto& assignment :
         server.rowsWhere(QStringLiteral("device_rule_assignments"), QStringLiteral("device_id"), deviceId)) {
        for (const auto& rule :
             server.rowsWhere(QStringLiteral("rules"), QStringLiteral("rule_set_id"), textOf(assignment, "rule_set_id"))) {
            // Deleted rules disappear from past activity too, even if they were added within the
            // window. The type test also ensures that the target read below is there.
            if (!rule.value("deleted_at", json()).is_null() ||
                textOf(rule.value("target", json()), "type") != "domain" || !within(rule, "created_at", *window))
                continue;
            add(rule, "created_at",
                {{"type", "domain_added"},
                 {"pattern", textOf(rule["target"], "pattern")},
                 {"rule_set_id", rule["rule_set_id"]},
                 {"rule_id", textOf(rule, "external_id")}});
        }
    }
    for (const auto& row : lessonsIn(server, device, *window)) {
        const json detail = row.value("detail", json::object());
        add(row, "occurred_at",
            {{"type", "lesson"},
             {"lesson_id", row["source_id"]},
             {"minutes", row["minutes"]},
             {"subject", textOrNull(detail, "subject")},
             {"band", textOrNull(detail, "band")},
             {"grade", wholeOrNull(detail, "grade")},
             {"correct", wholeOrNull(detail, "correct")},
             {"total", wholeOrNull(detail, "total")}});
    }
    // The sort compares instants, not the formatted text. Being stable, it leaves items of the
    // same instant in the order they were added: tamper, time requests, domains, lessons.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    json list = json::array();
    for (auto& item : items) list.push_back(std::move(item.second));
    return rpcResult({{"device_id", deviceId},
                          {"period", window->period},
                          {"time_zone", zone.id().toStdString()},
                          {"start", wallText(window->start, zone)},
                          {"end", wallText(window->end, zone)},
                          {"items", list}});
}

HttpResponse usageSummary(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const QTimeZone zone = zoneOf(device);
    const auto window = windowOf(params, zone);
    if (!window) return invalidArgument(QStringLiteral("p_period inválido"));
    const qint64 span = window->start.secsTo(window->end);
    // The earlier window has the same length in seconds and ends where this one starts: for a day
    // of 86400 seconds, the 86400 before it. As ends are excluded, the two never overlap.
    const Window previous{window->period, window->start.addSecs(-span), window->start};
    return rpcResult({{"device_id", device["id"]},
                          {"period", window->period},
                          {"time_zone", zone.id().toStdString()},
                          {"start", wallText(window->start, zone)},
                          {"end", wallText(window->end, zone)},
                          {"coverage_start", nullptr},
                          {"total_seconds", 0},
                          {"total_opens", 0},
                          {"previous_total_seconds", 0},
                          {"delta_seconds", 0},
                          {"series", emptySeries(*window, zone)},
                          {"previous_series", emptySeries(previous, zone)},
                          {"ranking", json::array()},
                          {"others", {{"packages", 0}, {"seconds", 0}, {"opens", 0}}}});
}

HttpResponse weekReport(ProcedureHost& server, const json& params) {
    Checked checked = deviceForUser(server, params);
    if (auto* refused = std::get_if<HttpResponse>(&checked)) return *refused;
    const json& device = std::get<json>(checked);
    const QTimeZone zone = zoneOf(device);
    // Any period in the arguments is ignored. The dereference holds because windowOf always yields
    // a window for "week".
    const Window window = *windowOf({{"p_period", "week"}}, zone);

    // Covered from when the device first reported within the week.
    json coverage = nullptr;
    // The last heartbeat only decides whether there is coverage at all; its start comes from
    // created_at, held to the window. A device created three days ago is covered from that moment,
    // one created a month ago from the start of the week, and one that never sent a heartbeat gets
    // null.
    if (!device.value("last_heartbeat_at", json()).is_null()) {
        const QDateTime paired = instantOf(device.value("created_at", json())).value_or(window.start);
        coverage = wallText(std::max(paired, window.start), zone);
    }
    const json tamper = tamperIn(server, textOf(device, "id"), window);
    std::map<std::string, int> kinds;
    for (const auto& row : tamper) ++kinds[textOf(row, "kind")];
    json topKind = nullptr;
    int most = 0;
    // The map runs in alphabetical order and only a strictly higher count replaces the leader, so
    // a tie goes to the first name: with "a" and "b" at 2 each, "a" is reported. Without events
    // the top kind stays null.
    for (const auto& [kind, count] : kinds) {
        if (count > most) {
            most = count;
            topKind = kind;
        }
    }
    json lessons = nullptr;
    const json lessonRows = lessonsIn(server, device, window);
    // A week without lessons reports null rather than a count of zero.
    if (!lessonRows.empty()) {
        double correct = 0;
        int counted = 0;
        // Lessons lacking a whole "correct" figure count as lessons but stay out of the average:
        // 7, 8 and a missing one give a count of 3 and an average of 7.5. If none has the figure,
        // the average is null, which also avoids dividing by zero.
        for (const auto& row : lessonRows) {
            const json value = wholeOrNull(row.value("detail", json()), "correct");
            if (value.is_null()) continue;
            correct += value.get<double>();
            ++counted;
        }
        lessons = {{"count", lessonRows.size()}, {"average_correct", counted ? json(correct / counted) : json()}};
    }
    return rpcResult(
    {{"device_id", device["id"]},
    {"time_zone", zone.id().toStdString()},
    {"start", wallText(window.start, zone)},
    {"end", wallText(window.end, zone)},
    {"coverage_start", coverage},
    {"screen", {{"total_seconds", 0}, {"previous_total_seconds", 0}, {"delta_seconds", 0}}},
    {"blocks", nullptr},
    {"serious_alerts", {{"total", tamper.size()}, {"top_kind", topKind}}},
    {"longest_day", nullptr},
    {"lessons", lessons},
    {"modes_kept", json::array()}});
}

}  // namespace guardian_reads

}  // namespace murvello::local_backend::procedures
