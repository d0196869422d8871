#pragma once

// How a filter operand meets a stored cell, as the table interface compares
// them: timestamps as instants, numbers as numbers, anything else as text;
// and the keys that ordering sorts rows by. Realtime bindings filter with the
// same rules.

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

#include "servers/schema/backend_schema.h"

namespace murvello::local_backend::row_matching {

// An ISO-8601 instant (a space in place of the "T" too), in UTC.
std::optional<QDateTime> instant(const QString& text);

// Whether the row's cell of `name` passes the operator ("eq", "neq", "gt",
// "gte", "lt", "lte", "is", "in") with the operand. `column` may be null (a
// column the schema does not type).
bool matches(const ColumnSchema* column, const nlohmann::json& row, const QString& name, const QString& op,
             const QString& operand);

// A filter's operator and operand read once, for matching many rows: an
// "in" list becomes sets of its items (as text, as numbers, as instants), so
// a row costs the same however long the list is. Matches as matches() does.
class CellFilter {
public:
    CellFilter(QString op, QString operand);
    bool matches(const ColumnSchema* column, const nlohmann::json& row, const QString& name) const;
    // The items of an "in" list; 0 for any other operator.
    qsizetype listSize() const { return listSize_; }

private:
    bool inList(const ColumnSchema* column, const nlohmann::json& cell) const;

    QString op_;
    QString operand_;
    qsizetype listSize_ = 0;
    QSet<QString> texts_;            // every item
    QSet<QString> nonNumericTexts_;  // items that are no number
    QSet<double> numbers_;           // items that are numbers
    bool numberNaN_ = false;         // NaN compares equal to every number
    QSet<qint64> instants_;          // items that are instants, in ms
    QSet<QString> nonInstantTexts_;  // items that are no instant
    QSet<double> nonInstantNumbers_;
    QSet<QString> nonInstantNonNumericTexts_;
    bool nonInstantNaN_ = false;
};

// The items of an "in" operand ("(a,b,\"c,d\")"); none for a text that is
// not a list.
QStringList listItems(const QString& operand);

// A cell as ordering compares it, parsed once.
struct SortCell {
    bool null = true;
    bool number = false;
    QString text;
    std::optional<double> numeric;
    std::optional<QDateTime> when;
};

SortCell sortCell(const ColumnSchema* column, const nlohmann::json& cell);
// Negative, zero or positive; neither may be null.
int compareSortCells(const SortCell& a, const SortCell& b);

}  // namespace murvello::local_backend::row_matching
