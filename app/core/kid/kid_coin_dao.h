#pragma once

// Data access of the kid coin ledger. Balances, daily caps and mission
// progress are the kid services' business; this layer stores rows, keeps the
// upload marks and merges what the backend sends. Ledger order is occurred_at,
// then id, both ascending.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/kid/kid_coin_events.h"
#include "core/store/database.h"

namespace murvello {

// Reasons by id, applied in this order.
using KidCoinRefusals = std::vector<std::pair<QString, QString>>;

// The kid token sync uploads this many pending rows at a time.
inline constexpr int kKidCoinUploadBatch = 100;

namespace kid_coin_db {

QList<KidCoinEvent> allEvents(Connection& db);
std::optional<KidCoinEvent> eventById(Connection& db, const QString& id);
void insertEvent(Connection& db, const QString& id, KidCoinKind kind, const QString& day, std::int64_t minutes,
                 const QString& sourceId, const QDateTime& occurredAt, const nlohmann::json& detail);
QList<KidCoinEvent> pendingUpload(Connection& db, int limit);
void markSynced(Connection& db, const QStringList& ids, const QDateTime& at);
void markRefused(Connection& db, const KidCoinRefusals& refusals, const QDateTime& at);
void upsertFromServer(Connection& db, const QString& id, const QString& kind, const QString& day,
                      std::int64_t minutes, const QString& sourceId, const QDateTime& occurredAt,
                      const QDateTime& receivedAt, const nlohmann::json& detail);
void clearAll(Connection& db);

}  // namespace kid_coin_db

class KidCoinDao {
public:
    // The database must outlive the DAO; any number of DAOs may share it.
    explicit KidCoinDao(AppDatabase& database) : database_(&database) {}

    AppDatabase& database() const { return *database_; }

    WatchedQuery<QList<KidCoinEvent>> watchEvents();
    QCoro::Task<QList<KidCoinEvent>> allEvents();
    QCoro::Task<std::optional<KidCoinEvent>> eventById(QString id);
    // Records a local earning, trade or completion. A refused row with the
    // same id is replaced; any other clash fails with the engine's constraint
    // error and leaves the table as it was.
    QCoro::Task<> insertEvent(QString id, KidCoinKind kind, QString day, std::int64_t minutes, QString sourceId,
                              QDateTime occurredAt, nlohmann::json detail = nlohmann::json::object());
    // Rows of a kind that syncs, neither synced nor refused, in ledger order.
    QCoro::Task<QList<KidCoinEvent>> pendingUpload(int limit = kKidCoinUploadBatch);
    QCoro::Task<> markSynced(QStringList ids, QDateTime at);
    QCoro::Task<> markRefused(KidCoinRefusals refusals, QDateTime at);
    // The backend's copy wins over a local refused copy, never over a local
    // accepted one.
    QCoro::Task<> upsertFromServer(QString id, QString kind, QString day, std::int64_t minutes, QString sourceId,
                                   QDateTime occurredAt, QDateTime receivedAt, nlohmann::json detail);
    QCoro::Task<> clearAll();

private:
    AppDatabase* database_;
};

}  // namespace murvello
