#pragma once

// Table local_blocklists: per category, the version of the block list this app
// holds, where its file lies, its digest and size, when it was stored and when
// the service last accepted it.

#include "core/store/sql.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace murvello {

struct LocalBlocklist {
    QString category;
    QString version;
    QString sha256;
    QString localPath;
    std::int64_t entryCount = 0;
    QDateTime downloadedAt;
    std::optional<QDateTime> appliedAt;
    bool operator==(const LocalBlocklist&) const = default;
};

struct LocalBlocklistsCompanion {
    static constexpr const char* tableName = "local_blocklists";
    static constexpr std::array<const char*, 1> keyColumns{"category"};
    static constexpr std::array<const char*, 5> requiredColumns{"category", "version", "sha256",
                                                                "local_path", "downloaded_at"};
    Value<QString> category;
    Value<QString> version;
    Value<QString> sha256;
    Value<QString> localPath;
    Value<std::int64_t> entryCount;
    Value<QDateTime> downloadedAt;
    Value<std::optional<QDateTime>> appliedAt;

    ColumnValues columns() const;
};

struct BlocklistDownload {
    QString category;
    std::int64_t entryCount = 0;
    QString localPath;
    QString sha256;
    QString version;
};

namespace installed_blocklists {

LocalBlocklist read(const ResultRow& row);
// Writes all seven columns: the download, stored now, not yet accepted.
void save(Connection& connection, const BlocklistDownload& download, const QDateTime& now);
// Yields the rows changed (0 for a category without a row).
int markApplied(Connection& connection, const QString& category, const QDateTime& now);
std::optional<LocalBlocklist> byCategory(Connection& connection, const QString& category);
// Ordered by category.
std::vector<LocalBlocklist> all(Connection& connection);

}  // namespace installed_blocklists
}  // namespace murvello
