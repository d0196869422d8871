/*
 * Builds, once per process, an in-memory description of the backend's tables: their columns,
 * primary keys, unique keys and references to other tables. makeTables() lists them in a compact
 * notation that columns() parses, and typed() then adds value types and the procedure-only mark.
 * backendTables() keeps the finished list in a static, and backendTable() finds a table in it by
 * name. From there column() and hasUniqueKey() answer questions about that one table. Since the
 * list is const and shared, the pointers handed out point into it and are not owned by the caller.
 */
#include "servers/schema/backend_schema.h"

#include <QRegularExpression>

#include <algorithm>

namespace murvello::local_backend {

namespace {

using Kind = ColumnSchema::Kind;

// "name" plain, "name@" timestamp, "name@now" timestamp defaulting to now(),
// "name@day" timestamp defaulting to a day after now(),
// "name#uuid" generated uuid, "name#serial" identity.
QList<ColumnSchema> columns(std::initializer_list<const char*> declared) {
    // Only name and kind are set here; typed() fills in the value type and the procedure-only mark
    // afterwards, so a list straight from this function is not yet complete.
    QList<ColumnSchema> out;
    for (const char* column : declared) {
        QString text = QString::fromLatin1(column);
        Kind kind = Kind::plain;
        // No two of these suffixes can match the same text, so the order of the tests does not
        // matter. A marker that matches none of them leaves the kind plain, although the name is
        // still cut below, so a misspelt marker yields an ordinary column without any error.
        if (text.endsWith(QLatin1String("@now"))) kind = Kind::now;
        else if (text.endsWith(QLatin1String("@day"))) kind = Kind::nowPlusDay;
        else if (text.endsWith(QLatin1Char('@'))) kind = Kind::timestamp;
        else if (text.endsWith(QLatin1String("#uuid"))) kind = Kind::uuid;
        else if (text.endsWith(QLatin1String("#serial"))) kind = Kind::serial;
        // The name ends at the first marker character: "id#uuid" gives cut 2 and the name "id",
        // "created_at@now" gives cut 10 and "created_at". Without a marker indexOf returns -1 and
        // the whole text is the name. A column name therefore must not contain @ or # itself.
        const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[@#]")));
        out.append(ColumnSchema{cut < 0 ? text : text.left(cut), kind});
    }
    return out;
}

// The columns whose type a written value is checked against; the same name
// has the same type in every table that has it.
ColumnSchema::Type typeOf(const QString& column) {
    // The lists go by column name alone, so adding a name changes the type in every table that has
    // it: "version" is an integer in rule_sets, sync_log and rule_set_versions alike. Before
    // reusing a listed name in a new table, make sure it holds the same type there.
    static const QStringList text{"name", "role", "status", "display_name", "action", "cmd", "platform", "mode",
                                  "default_action", "entity_type", "op", "locale", "email", "title", "body",
                                  "external_id", "mode_external_id", "invite_code", "time_zone", "app_version",
                                  "os_version", "argon2_hash", "device_token_hash", "outcome", "icon"};
    static const QStringList integer{"priority", "minutes", "minutes_per_day", "schema_version", "version",
                                     "birth_year", "reward_minutes", "folego_minutes", "minutes_granted",
                                     "minutes_consumed", "planned_minutes", "seq"};
    static const QStringList boolean{"enabled", "time_request", "tamper", "blocked_repeat", "new_app", "lessons",
                                     "weekly_report"};
    // No name stands in two lists, so the order of these lookups has no effect. A name in none of
    // them, such as "target" or "schedule", comes out as any.
    if (text.contains(column)) return ColumnSchema::Type::text;
    if (integer.contains(column)) return ColumnSchema::Type::integer;
    if (boolean.contains(column)) return ColumnSchema::Type::boolean;
    return ColumnSchema::Type::any;
}

// An invite code is a secret that pairs a computer into the family: the
// server makes it, at random and with its lifetime.
bool isProcedureColumn(const QString& table, const QString& column) {
    // The table is part of the test, so a column called invite_code in some other table would not
    // be marked.
    return table == QLatin1String("family_members") &&
           (column == QLatin1String("invite_code") || column == QLatin1String("invite_expires_at"));
}

// Takes the list by value and changes that copy in place, which is why both loops need non-const
// references.
QList<TableSchema> typed(QList<TableSchema> tables) {
    for (auto& table : tables) {
        for (auto& column : table.columns) {
            // Timestamp, uuid and serial columns keep the type they started with, because their
            // kind already says what they hold.
            if (column.kind == ColumnSchema::Kind::plain) column.type = typeOf(column.name);
            // Set whatever the kind is: invite_expires_at is a timestamp column, so moving this
            // under the condition above would leave it unmarked.
            column.procedureOnly = isProcedureColumn(table.name, column.name);
        }
    }
    return tables;
}

// Each entry gives the table name, its columns, the primary key, further unique keys, and
// references written as own column, other table, column there. Key and reference names are written
// without markers, as they have to equal the parsed column names. Not every column that holds
// another table's id has a reference: owner_member_id in rule_sets has none.
QList<TableSchema> makeTables() {
    const QStringList id{QStringLiteral("id")};
    // With this key an id is unique only within one user, so two users may each have a row with
    // the same id.
    const QStringList userAndId{QStringLiteral("user_id"), QStringLiteral("id")};
    // An external_id identifies a row only together with its rule set; the same one may occur
    // again in another set.
    const QStringList setAndExternal{QStringLiteral("rule_set_id"), QStringLiteral("external_id")};
    return {
        {QStringLiteral("families"), columns({"id#uuid", "name", "owner_user_id", "created_at@now"}), id, {}, {}},
        {QStringLiteral("family_members"),
         columns({"id#uuid", "family_id", "user_id", "role", "status", "display_name", "birth_year", "invite_code",
                  "invite_expires_at@", "created_at@now"}),
         id,
         {{QStringLiteral("invite_code")}},
         {{QStringLiteral("family_id"), QStringLiteral("families"), QStringLiteral("id")}}},
        {QStringLiteral("profiles"),
         columns({"id", "email", "display_name", "locale", "created_at@now", "updated_at@now"}), id, {}, {}},
        {QStringLiteral("devices"),
         columns({"id#uuid", "family_member_id", "platform", "name", "device_token_hash", "app_version", "os_version",
                  "last_heartbeat_at@", "enforcement_state", "active_ruleset_version", "revoked_at@", "time_zone",
                  "created_at@now"}),
         id,
         {},
         {{QStringLiteral("family_member_id"), QStringLiteral("family_members"), QStringLiteral("id")}}},
        {QStringLiteral("rule_sets"),
         columns({"id#uuid", "family_id", "owner_member_id", "name", "mode", "schema_version", "friction",
                  "default_action", "version", "created_at@now", "updated_at@now"}),
         id,
         {},
         {{QStringLiteral("family_id"), QStringLiteral("families"), QStringLiteral("id")}}},
        {QStringLiteral("rule_set_pins"), columns({"rule_set_id", "argon2_hash", "set_by", "set_at@now"}),
         {QStringLiteral("rule_set_id")},
         {},
         {{QStringLiteral("rule_set_id"), QStringLiteral("rule_sets"), QStringLiteral("id")}}},
        {QStringLiteral("rules"),
         columns({"id#uuid", "rule_set_id", "external_id", "action", "priority", "target", "schedule", "expires_at@",
                  "source", "mode_external_id", "created_at@now", "updated_at@now", "deleted_at@"}),
         id,
         {setAndExternal},
         {{QStringLiteral("rule_set_id"), QStringLiteral("rule_sets"), QStringLiteral("id")}}},
        {QStringLiteral("rule_set_modes"),
         columns({"id#uuid", "rule_set_id", "external_id", "name", "enabled", "schedule", "created_at@now",
                  "updated_at@now", "deleted_at@"}),
         id,
         {setAndExternal},
         {{QStringLiteral("rule_set_id"), QStringLiteral("rule_sets"), QStringLiteral("id")}}},
        {QStringLiteral("rule_set_quotas"),
         columns({"id#uuid", "rule_set_id", "external_id", "target", "minutes_per_day", "priority", "created_at@now",
                  "updated_at@now", "deleted_at@"}),
         id,
         {setAndExternal},
         {{QStringLiteral("rule_set_id"), QStringLiteral("rule_sets"), QStringLiteral("id")}}},
        {QStringLiteral("device_rule_assignments"),
         columns({"device_id", "rule_set_id", "assigned_by", "assigned_at@now"}),
         {QStringLiteral("device_id"), QStringLiteral("rule_set_id")},
         {},
         {{QStringLiteral("device_id"), QStringLiteral("devices"), QStringLiteral("id")},
          {QStringLiteral("rule_set_id"), QStringLiteral("rule_sets"), QStringLiteral("id")}}},
        {QStringLiteral("device_commands"),
         columns({"id#uuid", "device_id", "cmd", "params", "created_by", "created_at@now", "expires_at@day",
                  "delivered_at@", "acked_at@", "ack_error"}),
         id,
         {},
         {{QStringLiteral("device_id"), QStringLiteral("devices"), QStringLiteral("id")}}},
        {QStringLiteral("tamper_events"),
         columns({"id#uuid", "device_id", "kind", "detail", "occurred_at@", "acknowledged_at@", "acknowledged_by",
                  "created_at@now"}),
         id,
         {},
         {{QStringLiteral("device_id"), QStringLiteral("devices"), QStringLiteral("id")}}},
        {QStringLiteral("sync_log"),
         columns({"id#serial", "family_id", "entity_type", "entity_id", "op", "version", "created_at@now"}), id, {}, {}},
        {QStringLiteral("time_requests"),
         columns({"id#uuid", "device_id", "target", "minutes", "status", "requested_at@now", "expires_at@",
                  "answered_at@", "answered_by", "command_id"}),
         id,
         {},
         {{QStringLiteral("device_id"), QStringLiteral("devices"), QStringLiteral("id")},
          {QStringLiteral("command_id"), QStringLiteral("device_commands"), QStringLiteral("id")}}},
        {QStringLiteral("feedback"), columns({"id#uuid", "user_id", "title", "body", "created_at@now"}), id, {}, {}},
        {QStringLiteral("guardian_alert_settings"),
         columns({"user_id", "time_request", "tamper", "blocked_repeat", "new_app", "lessons", "weekly_report",
                  "time_zone", "locale", "updated_at@now"}),
         {QStringLiteral("user_id")},
         {},
         {}},
        {QStringLiteral("game_tasks"),
         columns({"id", "user_id", "name", "icon", "repeat", "reward_minutes", "created_at@", "updated_at@",
                  "deleted_at@"}),
         userAndId, {}, {}},
        {QStringLiteral("game_events"),
         columns({"id", "user_id", "kind", "day", "folego_minutes", "source_id", "detail", "occurred_at@",
                  "updated_at@"}),
         userAndId, {}, {}},
        {QStringLiteral("game_folego_lots"),
         columns({"id", "user_id", "minutes_granted", "minutes_consumed", "source", "source_id", "earned_at@",
                  "expires_at@", "updated_at@"}),
         userAndId, {}, {}},
        // Sessions are upserted on their id alone.
        {QStringLiteral("game_focus_sessions"),
         columns({"id", "user_id", "started_at@", "planned_minutes", "ended_at@", "outcome", "reward_minutes",
                  "updated_at@"}),
         id, {}, {}},
        // Kept by the procedures for themselves; the app never names them.
        {QStringLiteral("rule_set_versions"), columns({"rule_set_id", "digest", "version", "changed_at@"}),
         {QStringLiteral("rule_set_id")},
         {},
         {}},
        {QStringLiteral("invite_code_uses"), columns({"code", "member_id", "device_id", "used_at@"}),
         {QStringLiteral("code")},
         {},
         {}},
        {QStringLiteral("coin_events"),
         columns({"id", "event_id", "seq", "device_id", "member_id", "kind", "day", "minutes", "source_id", "detail",
                  "occurred_at@", "received_at@"}),
         id,
         {},
         {}},
    };
}

}  // namespace

// Compares the parsed name exactly, case included: "created_at" is found, "created_at@now" is not.
// The result points into this table's own list and is null when no column matches.
const ColumnSchema* TableSchema::column(const QString& wanted) const {
    for (const auto& column : columns) {
        if (column.name == wanted) return &column;
    }
    return nullptr;
}

// Tells whether the wanted columns are exactly one of the table's keys, in whatever order they
// come. For game_tasks, {"user_id", " id"} is trimmed and sorted to {"id", "user_id"}, which
// equals its sorted primary key. For game_focus_sessions the same request fails, since its key is
// "id" alone. Part of a key, a key with extra columns or a repeated name does not match.
bool TableSchema::hasUniqueKey(const QStringList& wanted) const {
    QStringList sortedWanted = wanted;
    for (auto& name : sortedWanted) name = name.trimmed();
    sortedWanted.sort();
    // The key is taken by value because sorting must not reorder the schema's own lists.
    const auto same = [&](QStringList key) {
        key.sort();
        return key == sortedWanted;
    };
    return same(primaryKey) || std::any_of(uniqueKeys.begin(), uniqueKeys.end(), same);
}

const QList<TableSchema>& backendTables() {
    // Built on the first call, and initialised only once even if several threads arrive together.
    // The list is never changed afterwards, so pointers to its tables and columns stay valid until
    // static objects are destroyed at exit.
    static const QList<TableSchema> tables = typed(makeTables());
    return tables;
}

const TableSchema* backendTable(const QString& name) {
    // The loop variable has to stay a reference: with a copy, the returned address would dangle.
    // An unknown name gives null, so callers must check before using the result.
    for (const auto& table : backendTables()) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

}  // namespace murvello::local_backend
