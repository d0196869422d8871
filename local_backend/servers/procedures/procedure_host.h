#pragma once

// What the procedures reach of the server that installs them: the stored
// rows, who is calling, the accounts a caller proves itself against, the
// realtime channels a change is announced on, and where handlers are set.
// Nothing else of the server: a procedure answers as the hosted project's
// does, from the rows and the caller alone.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

class ProcedureHost {
public:
    using json = nlohmann::json;
    using RpcHandler = std::function<HttpResponse(const json& params)>;

    virtual ~ProcedureHost() = default;

    // --- rows ---
    // Rows of a table by one column's value, in the order they were written.
    virtual json rowsWhere(const QString& name, const QString& column, const json& value) const = 0;
    virtual json rowsWhereIn(const QString& name, const QString& column, const QStringList& values) const = 0;
    // Replaces the first row whose `keyColumn` matches the row's (or adds it).
    virtual void putRow(const QString& name, const QString& keyColumn, const json& row) = 0;
    // Removes the rows whose column holds the value; how many went.
    virtual int deleteRowsWhere(const QString& name, const QString& column, const json& value) = 0;
    // Removes the oldest rows whose column holds the value so that at most
    // `keep` of them stay.
    virtual void trimRows(const QString& name, const QString& column, const QString& value, qint64 keep) = 0;
    // The next number of an identity column (1, 2, ...).
    virtual qint64 nextSerial(const QString& name, const QString& column) = 0;

    // --- the caller ---
    // The signed-in user whose call is being answered; none for the key only.
    virtual std::optional<QString> callerId() const = 0;
    // The accounts (users with their ids, digests only).
    virtual json accountsSnapshot() const = 0;
    // How long the address must still wait before its next try; none: it may try.
    virtual std::optional<qint64> attemptWait(const QString& email) const = 0;
    virtual void noteAttempt(const QString& email, bool right) = 0;
    virtual bool checkPassword(const QString& email, const QString& typed) const = 0;
    virtual void removeUser(const QString& email) = 0;

    // --- realtime ---
    // Whether every write already reaches the channels by itself.
    virtual bool liveChanges() const = 0;
    virtual void pushChange(const QString& topic, const QString& schema, const QString& table, const QString& type,
                            const json& record) = 0;

    // --- handlers ---
    virtual void setRpc(const QString& name, RpcHandler handler) = 0;

protected:
    ProcedureHost() = default;
    ProcedureHost(const ProcedureHost&) = default;
    ProcedureHost& operator=(const ProcedureHost&) = default;
};

}  // namespace murvello::local_backend
