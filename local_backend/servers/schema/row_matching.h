#pragma once

// How a filter operand meets a stored cell, as the table interface compares
// them: timestamps as instants, numbers as numbers, anything else as text;
// and the keys that ordering sorts rows by. Realtime bindings filter with the
// same rules.

#include <QDateTime>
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
