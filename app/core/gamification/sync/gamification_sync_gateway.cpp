/*
 * Writes rows to, and reads them from, a named backend table, and defines the text form of the
 * times involved. upsert turns the backend's unique violation into a type callers can catch
 * separately, while selectUpdatedSince gathers pages into one array. Times leave through
 * syncTimeText and come back through parseSyncTime, so both sides are compared in UTC.
 */
#include "core/gamification/sync/gamification_sync_gateway.h"

#include "core/backend/backend_client.h"
#include "core/backend/backend_errors.h"

namespace murvello {

// The Z is true only because toUTC() comes first: 12:00 at +02:00 is written as 10:00:00.000Z.
QString syncTimeText(const QDateTime& instant) {
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QDateTime parseSyncTime(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid()) return {};
    return parsed.toUTC();
}

QCoro::Task<void> SupabaseGamificationSyncGateway::upsert(QStringList conflictColumns, nlohmann::json rows,
                                                          QString table) {
    if (!rows.is_array() || rows.empty()) co_return;
    auto request = client_->from(table).upsert(std::move(rows), conflictColumns.join(QLatin1Char(',')));
    try {
        auto task = request.execute();
        co_await std::move(task);
    } catch (const backend::RestError& error) {
        if (error.code() == QLatin1String("23505")) throw GamificationSyncConflict(error.message());
        throw;
    }
}

QCoro::Task<nlohmann::json> SupabaseGamificationSyncGateway::selectUpdatedSince(QDateTime since, QString table) {
    nlohmann::json all = nlohmann::json::array();
    const std::string sinceText = syncTimeText(since).toStdString();
    for (int page = 0; page < kMaxPages; ++page) {
        // Bounds are inclusive: page 2 reads rows 1000 to 1499. Oldest-first order means a read
        // stopped at the page limit omits the newest rows.
        const int offset = page * kPageSize;
        auto query = client_->from(table);
        query.select(QStringLiteral("*"))
            .gt(QStringLiteral("updated_at"), sinceText)
            .order(QStringLiteral("updated_at"), true, backend::TableQuery::Nulls::last)
            .range(offset, offset + kPageSize - 1);
        auto task = query.execute();
        nlohmann::json rows = co_await std::move(task);
        if (!rows.is_array()) break;
        const auto count = rows.size();
        for (auto& row : rows) all.push_back(std::move(row));
        // A short page is the last; a full final page costs one further request.
        if (count < static_cast<std::size_t>(kPageSize)) break;
    }
    co_return all;
}

}  // namespace murvello
