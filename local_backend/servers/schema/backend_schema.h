#pragma once

// The tables and columns of the hosted project as the app and the
// enforcement service use them (its remote procedures: procedure_table.h).
// The local backend answers requests that name anything else as the hosted
// interface does (unknown column 42703, unknown payload column PGRST204,
// unknown table PGRST205), so a misspelt name fails the test that sends it.

#include <QList>
#include <QString>
#include <QStringList>

namespace murvello::local_backend {

struct ColumnSchema {
    // What the database fills when an insert leaves the column out, and how
    // filters and ordering compare it.
    enum class Kind {
        plain,      // any JSON value, default null
        timestamp,  // timestamptz, default null: compared as instants
        now,        // timestamptz, default now()
        nowPlusDay, // timestamptz, default now() + interval '1 day'
        uuid,       // default gen_random_uuid()
        serial,     // bigint identity, 1, 2, ...
    };
    // What a written value must be, as the hosted column's type takes it;
    // any: the column takes JSON, or its type is not checked here.
    enum class Type { any, text, integer, boolean };
    QString name;
    Kind kind = Kind::plain;
    Type type = Type::any;
    // Made by the remote procedures alone (an invite's code and its end): a
    // write through the table interface that names it is refused, so no
    // caller chooses one, and no write's answer tells whether a value is held.
    bool procedureOnly = false;

    bool isTimestamp() const { return kind == Kind::timestamp || kind == Kind::now || kind == Kind::nowPlusDay; }
};

// A many-to-one foreign key: `column` of this table points at `targetColumn`
// of `target`, so a select can embed the target row.
struct RelationSchema {
    QString column;
    QString target;
    QString targetColumn;
};

struct TableSchema {
    QString name;
    QList<ColumnSchema> columns;
    QStringList primaryKey;
    QList<QStringList> uniqueKeys;  // besides the primary key
    QList<RelationSchema> relations;

    const ColumnSchema* column(const QString& name) const;
    // The primary key or a unique key with exactly these columns (any order).
    bool hasUniqueKey(const QStringList& columns) const;
};

const QList<TableSchema>& backendTables();
const TableSchema* backendTable(const QString& name);

}  // namespace murvello::local_backend
