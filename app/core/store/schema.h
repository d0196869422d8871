#pragma once

// The tables and indices of the local database, as the current schema has them.
// Upgrade steps create tables through these same definitions, so a table made by
// an upgrade always has the columns of the current schema.

#include "core/store/sql.h"

#include <string>
#include <vector>

namespace murvello::schema {

struct TableDefinition {
    const char* name;
    const char* createSql;
};

// The 18 tables, in creation order.
const std::vector<TableDefinition>& tables();

void createTable(Connection& connection, const char* name);
void createGamificationIndices(Connection& connection);
void createKidCoinIndices(Connection& connection);

}  // namespace murvello::schema
