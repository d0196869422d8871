/*
 * Converts the rows of the four economy tables between their stored and in-memory forms. Each row
 * type has the same set: read builds it from a query result, toString and toJson render it, and
 * qHash covers its fields; a companion's columns() goes the other way and collects values for
 * writing. Small overloads at the top fix how a text, number, time or absent value looks in each
 * form. A new column therefore has to be added to all five functions of its table, under its
 * snake_case name in read and columns and its camelCase name in the renderings.
 */
#include "core/gamification/gamification_rows.h"

#include <QHashFunctions>

namespace murvello {

namespace {

// These overloads must stand before the optional template and TextForm: the argument types bring
// no lookup into this namespace, so a later overload would not be found from inside a template.
QString show(const QString& v) { return v; }
QString show(std::int64_t v) { return QString::number(v); }
// Converted to UTC first, so one instant prints alike whatever zone it carries: 12:00 at +02:00
// shows as 10:00:00.000Z.
QString show(const QDateTime& v) { return v.toUTC().toString(Qt::ISODateWithMs); }
template <class T>
QString show(const std::optional<T>& v) {
    // An absent value prints as null without quotes, which looks the same as a present text
    // "null".
    return v ? show(*v) : QStringLiteral("null");
}

// "Type(a: 1, b: null)"
class TextForm {
public:
    explicit TextForm(const char* type) : text_(QString::fromLatin1(type) + QLatin1Char('(')) {}
    template <class T>
    TextForm& field(const char* name, const T& value) {
        // The separator goes before every field except the first, so done() has no trailing comma
        // to remove.
        if (!first_) text_ += QStringLiteral(", ");
        first_ = false;
        text_ += QString::fromLatin1(name) + QStringLiteral(": ") + show(value);
        // Returns the object itself for chaining. The chains below run on a temporary that lives
        // until the whole expression ends, and done() returns a new string, so nothing refers to
        // the temporary afterwards.
        return *this;
    }
    QString done() const { return text_ + QLatin1Char(')'); }

private:
    QString text_;
    bool first_ = true;
};

nlohmann::ordered_json js(const QString& v) { return v.toStdString(); }
nlohmann::ordered_json js(std::int64_t v) { return v; }
// Times become whole milliseconds since the epoch, so the zone is dropped; one second after the
// epoch is 1000.
nlohmann::ordered_json js(const QDateTime& v) { return v.toMSecsSinceEpoch(); }
template <class T>
nlohmann::ordered_json js(const std::optional<T>& v) {
    // An absent value becomes JSON null, so its key stays in the object. Both branches need the
    // same type, hence the explicit construction.
    return v ? js(*v) : nlohmann::ordered_json(nullptr);
}

// Hashes the instant alone, in line with QDateTime equality: 12:00 at +02:00 and 10:00 UTC hash
// alike.
size_t hashTime(const QDateTime& v) { return ::qHash(v.toMSecsSinceEpoch()); }
// Absent counts as 0. A present value that also hashes to 0 merely collides, which a hash permits.
size_t hashTime(const std::optional<QDateTime>& v) { return v ? hashTime(*v) : 0; }
size_t hashText(const std::optional<QString>& v) { return v ? ::qHash(*v) : 0; }

// Prefix "e_" and name "id" give "e_id"; an empty prefix leaves the plain column name. The result
// is a temporary, so its c_str() is good only within the call it is passed to.
std::string col(const std::string& prefix, const char* name) { return prefix + name; }

}  // namespace

// --- game_events -----------------------------------------------------------

QString GameEvent::toString() const {
    return TextForm("GameEvent")
        .field("id", id)
        .field("kind", kind)
        .field("day", day)
        .field("folegoMinutes", folegoMinutes)
        .field("sourceId", sourceId)
        .field("detailJson", detailJson)
        .field("occurredAt", occurredAt)
        .field("updatedAt", updatedAt)
        .field("syncedAt", syncedAt)
        .done();
}

nlohmann::ordered_json GameEvent::toJson() const {
    // The ordered JSON type keeps the keys in the order listed here. detailJson goes in as a
    // string, so its own JSON appears escaped and not as a nested object.
    return {{"id", js(id)},
            {"kind", js(kind)},
            {"day", js(day)},
            {"folegoMinutes", js(folegoMinutes)},
            {"sourceId", js(sourceId)},
            {"detailJson", js(detailJson)},
            {"occurredAt", js(occurredAt)},
            {"updatedAt", js(updatedAt)},
            {"syncedAt", js(syncedAt)}};
}

GameEvent GameEvent::read(const ResultRow& row, const std::string& p) {
    // Values are matched to the struct by position, not by name. Swapping two neighbours of one
    // type, such as id and kind, would still compile and would fill the wrong fields.
    return {row.text(col(p, "id").c_str()),
            row.text(col(p, "kind").c_str()),
            row.text(col(p, "day").c_str()),
            row.integer(col(p, "folego_minutes").c_str()),
            row.optText(col(p, "source_id").c_str()),
            row.text(col(p, "detail_json").c_str()),
            row.time(col(p, "occurred_at").c_str()),
            row.time(col(p, "updated_at").c_str()),
            row.optTime(col(p, "synced_at").c_str())};
}

size_t qHash(const GameEvent& r, size_t seed) {
    // Optionals and times are reduced to a number by the helpers first. syncedAt takes part too,
    // so a copy taken before a sync and one taken after it count as different values.
    return qHashMulti(seed, r.id, r.kind, r.day, r.folegoMinutes, hashText(r.sourceId), r.detailJson,
                      hashTime(r.occurredAt), hashTime(r.updatedAt), hashTime(r.syncedAt));
}

ColumnValues GameEventsCompanion::columns() const {
    ColumnValues out;
    // Column names are plain strings the compiler cannot check; they must agree with the ones
    // GameEvent::read asks for.
    addIfPresent(out, "id", id);
    addIfPresent(out, "kind", kind);
    addIfPresent(out, "day", day);
    addIfPresent(out, "folego_minutes", folegoMinutes);
    addIfPresent(out, "source_id", sourceId);
    addIfPresent(out, "detail_json", detailJson);
    addIfPresent(out, "occurred_at", occurredAt);
    addIfPresent(out, "updated_at", updatedAt);
    addIfPresent(out, "synced_at", syncedAt);
    return out;
}

// --- folego_lots -----------------------------------------------------------

QString FolegoLot::toString() const {
    return TextForm("FolegoLot")
        .field("id", id)
        .field("minutesGranted", minutesGranted)
        .field("minutesConsumed", minutesConsumed)
        .field("source", source)
        .field("sourceId", sourceId)
        .field("earnedAt", earnedAt)
        .field("expiresAt", expiresAt)
        .field("updatedAt", updatedAt)
        .field("syncedAt", syncedAt)
        .done();
}

nlohmann::ordered_json FolegoLot::toJson() const {
    // Granted and consumed minutes are written separately; what is left of a lot is not a key
    // here, so a reader has to subtract: 10 granted and 4 consumed leave 6.
    return {{"id", js(id)},
            {"minutesGranted", js(minutesGranted)},
            {"minutesConsumed", js(minutesConsumed)},
            {"source", js(source)},
            {"sourceId", js(sourceId)},
            {"earnedAt", js(earnedAt)},
            {"expiresAt", js(expiresAt)},
            {"updatedAt", js(updatedAt)},
            {"syncedAt", js(syncedAt)}};
}

FolegoLot FolegoLot::read(const ResultRow& row, const std::string& p) {
    // The two minute columns are neighbours of one type. Exchanged, a fresh lot of 10 granted and
    // 0 consumed would be read as 0 granted and 10 consumed.
    return {row.text(col(p, "id").c_str()),
            row.integer(col(p, "minutes_granted").c_str()),
            row.integer(col(p, "minutes_consumed").c_str()),
            row.text(col(p, "source").c_str()),
            row.optText(col(p, "source_id").c_str()),
            row.time(col(p, "earned_at").c_str()),
            row.time(col(p, "expires_at").c_str()),
            row.time(col(p, "updated_at").c_str()),
            row.optTime(col(p, "synced_at").c_str())};
}

size_t qHash(const FolegoLot& r, size_t seed) {
    // minutesConsumed is part of the hash, so a lot changes its hash when it is debited; do not
    // alter one that serves as a key in a hash container.
    return qHashMulti(seed, r.id, r.minutesGranted, r.minutesConsumed, r.source, hashText(r.sourceId),
                      hashTime(r.earnedAt), hashTime(r.expiresAt), hashTime(r.updatedAt), hashTime(r.syncedAt));
}

ColumnValues FolegoLotsCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "minutes_granted", minutesGranted);
    addIfPresent(out, "minutes_consumed", minutesConsumed);
    addIfPresent(out, "source", source);
    addIfPresent(out, "source_id", sourceId);
    addIfPresent(out, "earned_at", earnedAt);
    addIfPresent(out, "expires_at", expiresAt);
    addIfPresent(out, "updated_at", updatedAt);
    addIfPresent(out, "synced_at", syncedAt);
    return out;
}

// --- focus_sessions --------------------------------------------------------

QString FocusSessionRow::toString() const {
    // A session without an end shows "endedAt: null", while outcome and rewardMinutes print
    // whatever the row holds.
    return TextForm("FocusSessionRow")
        .field("id", id)
        .field("startedAt", startedAt)
        .field("plannedMinutes", plannedMinutes)
        .field("endedAt", endedAt)
        .field("outcome", outcome)
        .field("rewardMinutes", rewardMinutes)
        .field("updatedAt", updatedAt)
        .field("syncedAt", syncedAt)
        .done();
}

nlohmann::ordered_json FocusSessionRow::toJson() const {
    return {{"id", js(id)},
            {"startedAt", js(startedAt)},
            {"plannedMinutes", js(plannedMinutes)},
            {"endedAt", js(endedAt)},
            {"outcome", js(outcome)},
            {"rewardMinutes", js(rewardMinutes)},
            {"updatedAt", js(updatedAt)},
            {"syncedAt", js(syncedAt)}};
}

FocusSessionRow FocusSessionRow::read(const ResultRow& row, const std::string& p) {
    // Only ended_at and synced_at are read as optional. outcome goes through text, also for a
    // session that has no end yet. The start time comes before the planned minutes, unlike the
    // parameter order of startFocusSession.
    return {row.text(col(p, "id").c_str()),
            row.time(col(p, "started_at").c_str()),
            row.integer(col(p, "planned_minutes").c_str()),
            row.optTime(col(p, "ended_at").c_str()),
            row.text(col(p, "outcome").c_str()),
            row.integer(col(p, "reward_minutes").c_str()),
            row.time(col(p, "updated_at").c_str()),
            row.optTime(col(p, "synced_at").c_str())};
}

size_t qHash(const FocusSessionRow& r, size_t seed) {
    // qHashMulti mixes its arguments in order, so startedAt and endedAt are not interchangeable.
    return qHashMulti(seed, r.id, hashTime(r.startedAt), r.plannedMinutes, hashTime(r.endedAt), r.outcome,
                      r.rewardMinutes, hashTime(r.updatedAt), hashTime(r.syncedAt));
}

ColumnValues FocusSessionsCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "started_at", startedAt);
    addIfPresent(out, "planned_minutes", plannedMinutes);
    addIfPresent(out, "ended_at", endedAt);
    addIfPresent(out, "outcome", outcome);
    addIfPresent(out, "reward_minutes", rewardMinutes);
    addIfPresent(out, "updated_at", updatedAt);
    addIfPresent(out, "synced_at", syncedAt);
    return out;
}

// --- personal_tasks --------------------------------------------------------

QString PersonalTaskRow::toString() const {
    return TextForm("PersonalTaskRow")
        .field("id", id)
        .field("name", name)
        .field("icon", icon)
        .field("repeat", repeat)
        .field("rewardMinutes", rewardMinutes)
        .field("createdAt", createdAt)
        .field("updatedAt", updatedAt)
        .field("deletedAt", deletedAt)
        .field("syncedAt", syncedAt)
        .done();
}

nlohmann::ordered_json PersonalTaskRow::toJson() const {
    // deletedAt is written as null or as milliseconds, so a reader can tell a deleted task from a
    // live one by this key.
    return {{"id", js(id)},
            {"name", js(name)},
            {"icon", js(icon)},
            {"repeat", js(repeat)},
            {"rewardMinutes", js(rewardMinutes)},
            {"createdAt", js(createdAt)},
            {"updatedAt", js(updatedAt)},
            {"deletedAt", js(deletedAt)},
            {"syncedAt", js(syncedAt)}};
}

PersonalTaskRow PersonalTaskRow::read(const ResultRow& row, const std::string& p) {
    // icon and repeat are taken as stored text without a check. A row with an unknown wire name
    // can still be read, and taskFromRow is where it yields no task.
    return {row.text(col(p, "id").c_str()),
            row.text(col(p, "name").c_str()),
            row.text(col(p, "icon").c_str()),
            row.text(col(p, "repeat").c_str()),
            row.integer(col(p, "reward_minutes").c_str()),
            row.time(col(p, "created_at").c_str()),
            row.time(col(p, "updated_at").c_str()),
            row.optTime(col(p, "deleted_at").c_str()),
            row.optTime(col(p, "synced_at").c_str())};
}

size_t qHash(const PersonalTaskRow& r, size_t seed) {
    // Both deletedAt and updatedAt count, so marking a task deleted changes its hash even though
    // its name, icon and reward stay the same.
    return qHashMulti(seed, r.id, r.name, r.icon, r.repeat, r.rewardMinutes, hashTime(r.createdAt),
                      hashTime(r.updatedAt), hashTime(r.deletedAt), hashTime(r.syncedAt));
}

ColumnValues PersonalTasksCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "name", name);
    addIfPresent(out, "icon", icon);
    addIfPresent(out, "repeat", repeat);
    addIfPresent(out, "reward_minutes", rewardMinutes);
    addIfPresent(out, "created_at", createdAt);
    addIfPresent(out, "updated_at", updatedAt);
    // Deletion is an ordinary column value here, written like the others.
    addIfPresent(out, "deleted_at", deletedAt);
    addIfPresent(out, "synced_at", syncedAt);
    return out;
}

}  // namespace murvello
