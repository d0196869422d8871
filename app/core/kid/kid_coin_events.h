#pragma once

// The kid device's coin ledger: one row per coin movement (lessons, quiz
// games, missions, trades) and zero-minute records of finished plays.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

#include "core/store/sql.h"

namespace murvello {

enum class KidCoinKind { lesson, game, mission, trade, lessonDone, gameDone };

QString wireName(KidCoinKind kind);
// Whether rows of the kind are money exchanged with the backend.
bool syncs(KidCoinKind kind);
// The kind whose wire text equals the text, trying the kinds in declaration
// order; a row with any other kind text is no KidCoinKind and counts for nothing.
std::optional<KidCoinKind> kidCoinKindFromWire(QStringView text);
// "lesson", "game", "mission", "trade".
QStringList syncedWires();

struct KidCoinEvent {
    QString id;
    QString kind;
    QString day;  // YYYY-MM-DD, local calendar day
    std::int64_t minutes = 0;
    QString sourceId;
    QString detailJson;
    QDateTime occurredAt;
    std::optional<QDateTime> syncedAt;
    std::optional<QDateTime> refusedAt;
    std::optional<QString> refusedReason;

    bool operator==(const KidCoinEvent&) const = default;
    static KidCoinEvent read(const ResultRow& row);
};

size_t qHash(const KidCoinEvent& event, size_t seed = 0);

struct KidCoinEventsCompanion {
    static constexpr const char* tableName = "kid_coin_events";
    static constexpr std::array<const char*, 1> keyColumns{"id"};
    static constexpr std::array<const char*, 6> requiredColumns{"id", "kind", "day", "minutes", "source_id", "occurred_at"};

    Value<QString> id;
    Value<QString> kind;
    Value<QString> day;
    Value<std::int64_t> minutes;
    Value<QString> sourceId;
    Value<QString> detailJson;
    Value<QDateTime> occurredAt;
    Value<std::optional<QDateTime>> syncedAt;
    Value<std::optional<QDateTime>> refusedAt;
    Value<std::optional<QString>> refusedReason;

    ColumnValues columns() const;
};

}  // namespace murvello
