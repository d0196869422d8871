/*
 * Walks from a user id to the families it owns or belongs to, then to their members, devices and
 * rule sets, and answers from those sets which rows the user may touch. reachOf does the walk
 * through the caller's RowLookup; reaches and boundOf then work from the finished Reach alone.
 * Their two lists of tables have to stay in step, because the bound must be wide enough to hold
 * each row that reaches lets through. familyOfDevice climbs the other way, from a device to its
 * family.
 */
#include "servers/access/access_rules.h"

#include "servers/http/json_fields.h"
#include "servers/schema/backend_schema.h"

namespace murvello::local_backend::access {

namespace {

QStringList listOf(const QSet<QString>& ids) { return QStringList(ids.begin(), ids.end()); }

}  // namespace

// Each step looks rows up by an indexed column, so a user's reach costs what
// their own families hold, however many other families are stored.
Reach reachOf(const QString& userId, const RowLookup& rows) {
    Reach reach;
    reach.userId = userId;
    // Without this return, a row whose owner or user column reads as empty would compare equal to
    // the empty id.
    if (userId.isEmpty()) return reach;
    // Here and below, each row the lookup returns is compared with the wanted value again, so a
    // lookup that returns too much cannot widen the reach.
    for (const auto& family : rows(QStringLiteral("families"), QStringLiteral("owner_user_id"), {userId})) {
        if (textField(family, "owner_user_id") == userId) reach.families.insert(textField(family, "id"));
    }
    for (const auto& member : rows(QStringLiteral("family_members"), QStringLiteral("user_id"), {userId})) {
        if (textField(member, "user_id") == userId && !textField(member, "family_id").isEmpty())
            reach.families.insert(textField(member, "family_id"));
    }
    // An empty id has to go before the set is used as the next lookup's keys. Otherwise one family
    // row without an id would pull in the member rows and rule sets that have no family.
    reach.families.remove(QString());
    for (const auto& member : rows(QStringLiteral("family_members"), QStringLiteral("family_id"), listOf(reach.families))) {
        if (reach.families.contains(textField(member, "family_id"))) reach.members.insert(textField(member, "id"));
    }
    reach.members.remove(QString());
    // Devices hang on members, not on families, so this step needs the finished member set.
    for (const auto& device : rows(QStringLiteral("devices"), QStringLiteral("family_member_id"), listOf(reach.members))) {
        if (reach.members.contains(textField(device, "family_member_id"))) reach.devices.insert(textField(device, "id"));
    }
    for (const auto& set : rows(QStringLiteral("rule_sets"), QStringLiteral("family_id"), listOf(reach.families))) {
        if (reach.families.contains(textField(set, "family_id"))) reach.ruleSets.insert(textField(set, "id"));
    }
    // No later step looks rows up by these two sets, but reaches tests against them, and an empty
    // id left here would match rows whose column is empty.
    reach.devices.remove(QString());
    reach.ruleSets.remove(QString());
    return reach;
}

// Table by table: family rows through the row's family (directly, or
// through its member, device or rule set), account rows through the user's
// own id.
bool reaches(const Reach& reach, const QString& table, const nlohmann::json& row) {
    const auto in = [&row](const QSet<QString>& ids, const char* column) { return ids.contains(textField(row, column)); };
    const auto own = [&](const char* column) { return !reach.userId.isEmpty() && textField(row, column) == reach.userId; };
    // A family about to be stored is not yet in a Reach built from stored rows, so its owner
    // column counts too.
    if (table == QLatin1String("families")) return in(reach.families, "id") || own("owner_user_id");
    if (table == QLatin1String("family_members") || table == QLatin1String("rule_sets") ||
        table == QLatin1String("sync_log"))
        return in(reach.families, "family_id");
    if (table == QLatin1String("devices")) return in(reach.members, "family_member_id");
    if (table == QLatin1String("rule_set_pins") || table == QLatin1String("rules") ||
        table == QLatin1String("rule_set_modes") || table == QLatin1String("rule_set_quotas"))
        return in(reach.ruleSets, "rule_set_id");
    // Both ends must be reached: a device of one's own family paired with another family's rule
    // set is refused.
    if (table == QLatin1String("device_rule_assignments"))
        return in(reach.devices, "device_id") && in(reach.ruleSets, "rule_set_id");
    if (table == QLatin1String("device_commands") || table == QLatin1String("tamper_events") ||
        table == QLatin1String("time_requests"))
        return in(reach.devices, "device_id");
    if (table == QLatin1String("profiles")) return own("id");
    if (table == QLatin1String("feedback") || table == QLatin1String("guardian_alert_settings") ||
        table.startsWith(QLatin1String("game_")))
        return own("user_id");
    // A table of the test's own has no rules.
    return !backendTable(table);
}

std::optional<QString> familyOfDevice(const QString& deviceId, const RowLookup& rows) {
    if (deviceId.isEmpty()) return std::nullopt;
    QString memberId;
    for (const auto& device : rows(QStringLiteral("devices"), QStringLiteral("id"), {deviceId})) {
        if (textField(device, "id") == deviceId) memberId = textField(device, "family_member_id");
    }
    // An unknown device and a device without a member end here alike, with no family.
    if (memberId.isEmpty()) return std::nullopt;
    for (const auto& member : rows(QStringLiteral("family_members"), QStringLiteral("id"), {memberId})) {
        if (textField(member, "id") == memberId && !textField(member, "family_id").isEmpty())
            return textField(member, "family_id");
    }
    return std::nullopt;
}

std::optional<Bound> boundOf(const Reach& reach, const QString& table) {
    if (!backendTable(table)) return std::nullopt;
    // No user gives an empty list, not a list holding an empty string, which would select rows
    // whose column is empty.
    const QStringList user = reach.userId.isEmpty() ? QStringList() : QStringList{reach.userId};
    // Owned families are among reach.families (reachOf puts them there).
    if (table == QLatin1String("families")) return Bound{QStringLiteral("id"), listOf(reach.families)};
    if (table == QLatin1String("family_members") || table == QLatin1String("rule_sets") ||
        table == QLatin1String("sync_log"))
        return Bound{QStringLiteral("family_id"), listOf(reach.families)};
    if (table == QLatin1String("devices")) return Bound{QStringLiteral("family_member_id"), listOf(reach.members)};
    if (table == QLatin1String("rule_set_pins") || table == QLatin1String("rules") ||
        table == QLatin1String("rule_set_modes") || table == QLatin1String("rule_set_quotas"))
        return Bound{QStringLiteral("rule_set_id"), listOf(reach.ruleSets)};
    // For assignments this bound is wider than reaches, which also asks for the rule set, so rows
    // found by it still need that check.
    if (table == QLatin1String("device_rule_assignments") || table == QLatin1String("device_commands") ||
        table == QLatin1String("tamper_events") || table == QLatin1String("time_requests"))
        return Bound{QStringLiteral("device_id"), listOf(reach.devices)};
    if (table == QLatin1String("profiles")) return Bound{QStringLiteral("id"), user};
    if (table == QLatin1String("feedback") || table == QLatin1String("guardian_alert_settings") ||
        table.startsWith(QLatin1String("game_")))
        return Bound{QStringLiteral("user_id"), user};
    // A hosted table not named above gets a bound with no values, hence no rows, which agrees with
    // reaches returning false for it.
    return Bound{QStringLiteral("id"), {}};
}

}  // namespace murvello::local_backend::access
