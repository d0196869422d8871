#pragma once

// Every remote procedure of the hosted project that the app and the
// enforcement service call, once: its name, its arguments (those without a
// default, those with one) and the handler that answers it here. The server
// checks a call's arguments against the declaration whether or not the
// handlers are installed (a test may install none, or replace one with
// setRpc); installBackendProcedures installs every handler of the table.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <vector>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

struct ProcedureDeclaration {
    QString name;
    QStringList required;
    QStringList optional;  // parameters with a default

    // Whether a call naming exactly these arguments finds the procedure.
    bool accepts(const QStringList& arguments) const;
};

namespace procedures {

// What the handlers of one server share (procedure_support.h).
struct Context;
using Handler = HttpResponse (*)(Context& context, const nlohmann::json& params);

struct Procedure {
    ProcedureDeclaration declaration;
    Handler handler;
};

const std::vector<Procedure>& procedureTable();
// The declaration of the named procedure; none for a name outside the table.
const ProcedureDeclaration* declaration(const QString& name);

}  // namespace procedures

}  // namespace murvello::local_backend
