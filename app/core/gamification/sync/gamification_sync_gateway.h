#pragma once

// The backend side of the credit economy's sync: upserts into, and paged reads
// of, the four game tables of the hosted backend.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace murvello::backend {
class BackendClient;
}

namespace murvello {

// The backend refused an upsert with a unique violation ("23505"): it already
// holds an equivalent row under another key.
class GamificationSyncConflict : public std::runtime_error {
public:
    explicit GamificationSyncConflict(const QString& message)
        : std::runtime_error(("GamificationSyncConflict: " + message).toStdString()), message_(message) {}
    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("GamificationSyncConflict: ") + message_; }

private:
    QString message_;
};

class GamificationSyncGateway {
public:
    // Rows read per request, and the most requests of one read.
    static constexpr int kPageSize = 500;
    static constexpr int kMaxPages = 20;

    virtual ~GamificationSyncGateway() = default;

    // Inserts the rows, merging a row whose conflict columns match an existing
    // one into it. Nothing is sent for an empty list. A unique violation is
    // raised as GamificationSyncConflict; other failures pass unchanged.
    virtual QCoro::Task<void> upsert(QStringList conflictColumns, nlohmann::json rows, QString table) = 0;
    // The rows updated after `since`, oldest first, at most kPageSize * kMaxPages.
    virtual QCoro::Task<nlohmann::json> selectUpdatedSince(QDateTime since, QString table) = 0;
};

class SupabaseGamificationSyncGateway : public GamificationSyncGateway {
public:
    explicit SupabaseGamificationSyncGateway(std::shared_ptr<backend::BackendClient> client)
        : client_(std::move(client)) {}

    QCoro::Task<void> upsert(QStringList conflictColumns, nlohmann::json rows, QString table) override;
    QCoro::Task<nlohmann::json> selectUpdatedSince(QDateTime since, QString table) override;

private:
    std::shared_ptr<backend::BackendClient> client_;
};

// An instant as the sync writes it: UTC, milliseconds always present, "Z".
QString syncTimeText(const QDateTime& instant);
// An ISO-8601 text as an instant in UTC (no offset: local time), or an invalid
// QDateTime when it does not parse.
QDateTime parseSyncTime(const QString& text);

}  // namespace murvello
