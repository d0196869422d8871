/*
 * Translates coin ledger rows between SQL columns, the KidCoinKind enum and the wire text. One
 * static table ties a kind to its text and its sync flag, and the lookups in both directions scan
 * it, so a kind added to the enum needs an entry there too. Rows come in through read() and go out
 * through the companion's columns(), which use the same column names.
 */
#include "core/kid/kid_coin_events.h"

#include <QHashFunctions>

#include <array>
#include <utility>

namespace murvello {

namespace {

struct KindInfo {
    KidCoinKind kind;
    const char* wire;
    bool syncs;
};

constexpr std::array<KindInfo, 6> kKinds{{
    {KidCoinKind::lesson, "lesson", true},
    {KidCoinKind::game, "game", true},
    {KidCoinKind::mission, "mission", true},
    {KidCoinKind::trade, "trade", true},
    {KidCoinKind::lessonDone, "lesson_done", false},
    {KidCoinKind::gameDone, "game_done", false},
}};

const KindInfo& infoOf(KidCoinKind kind) {
    for (const auto& info : kKinds) {
        if (info.kind == kind) return info;
    }
    // Reached only by a kind without a table entry, which then passes as a lesson, in wire text
    // and sync flag alike.
    return kKinds.front();
}

size_t hashTime(const std::optional<QDateTime>& v) { return v ? ::qHash(v->toMSecsSinceEpoch()) : 0; }

}  // namespace

QString wireName(KidCoinKind kind) { return QString::fromLatin1(infoOf(kind).wire); }

bool syncs(KidCoinKind kind) { return infoOf(kind).syncs; }

std::optional<KidCoinKind> kidCoinKindFromWire(QStringView text) {
    for (const auto& info : kKinds) {
        if (text == QLatin1String(info.wire)) return info.kind;
    }
    return std::nullopt;
}

QStringList syncedWires() {
    QStringList wires;
    for (const auto& info : kKinds) {
        if (info.syncs) wires.push_back(QString::fromLatin1(info.wire));
    }
    return wires;
}

KidCoinEvent KidCoinEvent::read(const ResultRow& row) {
    // The values are positional and must follow the declaration order of KidCoinEvent's fields.
    return {row.text("id"),
            row.text("kind"),
            row.text("day"),
            row.integer("minutes"),
            row.text("source_id"),
            row.text("detail_json"),
            row.time("occurred_at"),
            row.optTime("synced_at"),
            row.optTime("refused_at"),
            row.optText("refused_reason")};
}

size_t qHash(const KidCoinEvent& e, size_t seed) {
    // Times go in as epoch milliseconds because QDateTime equality compares instants: equal rows
    // hash alike even when their time zones differ. has_value() tells a missing reason from an
    // empty one.
    return qHashMulti(seed, e.id, e.kind, e.day, e.minutes, e.sourceId, e.detailJson,
                      e.occurredAt.toMSecsSinceEpoch(), hashTime(e.syncedAt), hashTime(e.refusedAt),
                      e.refusedReason.value_or(QString()), e.refusedReason.has_value());
}

ColumnValues KidCoinEventsCompanion::columns() const {
    ColumnValues out;
    addIfPresent(out, "id", id);
    addIfPresent(out, "kind", kind);
    addIfPresent(out, "day", day);
    addIfPresent(out, "minutes", minutes);
    addIfPresent(out, "source_id", sourceId);
    addIfPresent(out, "detail_json", detailJson);
    addIfPresent(out, "occurred_at", occurredAt);
    addIfPresent(out, "synced_at", syncedAt);
    addIfPresent(out, "refused_at", refusedAt);
    addIfPresent(out, "refused_reason", refusedReason);
    return out;
}

}  // namespace murvello
