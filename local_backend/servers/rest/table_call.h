#pragma once

// One request to a table, as the steps of answering it pass it on: what its
// query and headers ask for, read once, and whose rules it runs under.

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "servers/access/access_rules.h"
#include "servers/rest/select_parser.h"
#include "servers/schema/backend_schema.h"
#include "servers/schema/row_matching.h"

namespace murvello::local_backend::rest {

// "column=op.operand", or "column=not.op.operand".
struct FilterTerm {
    QString column;
    QString op;
    QString operand;
    bool negated = false;
};

struct OrderTerm {
    std::string column;
    const ColumnSchema* schema = nullptr;
    bool descending = false;
    bool nullsFirst = false;
};

struct TableQuery {
    QList<FilterTerm> filters;
    // The filters as each row meets them, read once (in the same order).
    std::vector<row_matching::CellFilter> matchers;
    std::vector<detail::SelectItem> select;
    std::vector<OrderTerm> order;
    std::optional<int> limit;
    int offset = 0;
    QString onConflict;
    // From the Prefer header.
    bool representation = false;   // return=representation
    bool counted = false;          // count=exact
    bool merge = false;            // resolution=merge-duplicates
    bool ignore = false;           // resolution=ignore-duplicates
    // Accept: application/vnd.pgrst.object+json: one row, as an object.
    bool object = false;
};

struct TableCall {
    QString name;
    const TableSchema& schema;
    TableQuery query;
    // The caller's reach when the access rules hold for this table.
    std::optional<access::Reach> reach;

    bool visible(const nlohmann::json& row) const;
    // Visible and passing every filter.
    bool selected(const nlohmann::json& row) const;
};

}  // namespace murvello::local_backend::rest
