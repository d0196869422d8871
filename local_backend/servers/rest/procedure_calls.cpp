// Remote procedures over the table interface: /rest/v1/rpc/<name>, its
// arguments checked against the procedure's declaration before the handler
// runs with the caller known.

#include "servers/rest/table_interface.h"

#include "servers/http/json_answers.h"
#include "servers/http/json_fields.h"
#include "servers/procedures/procedure_table.h"

namespace murvello::local_backend::rest {

using json = nlohmann::json;

// Setting the same name again replaces the earlier handler. For a procedure with a declaration,
// the handler still runs only when the declaration accepts the argument names.
void TableInterface::setRpc(const QString& name, RpcHandler handler) { rpcs_[name] = std::move(handler); }

QList<json> TableInterface::rpcCalls(const QString& name) const { return rpcCalls_.value(name); }

void TableInterface::setRecording(bool on) {
    recording_ = on;
    if (!on) rpcCalls_.clear();
}

HttpResponse TableInterface::procedureRequest(const QString& name, const HttpRequest& request) {
    json params = request.body.isEmpty() ? json::object() : parseBody(request.body);
    // A GET takes its arguments from the query alone, so even an unreadable body is dropped here.
    // Values arrive as strings, never numbers or booleans, and a repeated name keeps its last
    // value.
    if (request.method == "GET") {
        params = json::object();
        for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) params[key.toStdString()] = value.toStdString();
    }
    // Nothing of a body that cannot be read is kept.
    if (params.is_discarded()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    // Recorded before the scripted answer and the key, session and shape checks, so refused calls
    // show up in rpcCalls too, including a body that is valid JSON but no object.
    if (recording_) rpcCalls_[name].append(params);
    if (auto script = scripted(request)) return *script;
    if (!hasKey(request)) return restError(401, QString(), QStringLiteral("Invalid API key"));
    const QByteArray authorization = request.header("Authorization");
    // A missing header or the key itself as bearer passes without a user; anything else must
    // resolve to one.
    if (!authorization.isEmpty() && authorization != "Bearer " + house_.key().toUtf8() && !house_.userOf(authorization))
        return restError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    // An array or a bare value parses well but carries no argument names to match against a
    // declaration.
    if (!params.is_object()) return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));

    QStringList arguments;
    for (const auto& item : params.items()) arguments << QString::fromStdString(item.key());
    arguments.sort();
    const ProcedureDeclaration* declared = procedures::declaration(name);
    const auto handler = rpcs_.find(name);
    // A procedure of the test's own accepts whatever it is sent.
    const bool known = declared ? declared->accepts(arguments) : handler != rpcs_.end();
    if (!known) return unknownProcedure(name, arguments);
    if (handler != rpcs_.end()) return callHandler(*handler, params, request);
    // The procedure exists; without a body of the test's own it returns nothing.
    return HttpResponse::text(204, {});
}

// The hint is filled only when the name is declared and the arguments were wrong: required b with
// optional a gives "public.name(a, b)". An undeclared name leaves it null.
HttpResponse TableInterface::unknownProcedure(const QString& name, const QStringList& arguments) const {
    json hint = nullptr;
    if (const ProcedureDeclaration* declared = procedures::declaration(name)) {
        QStringList all = declared->required + declared->optional;
        all.sort();
        hint = QStringLiteral("Perhaps you meant to call the function public.%1(%2)").arg(name, all.join(QStringLiteral(", "))).toStdString();
    }
    return restError(404, QStringLiteral("PGRST202"),
                     QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                         .arg(name, arguments.join(QStringLiteral(", "))),
                     json(QStringLiteral("Searched for the function public.%1 with parameters %2 or with a single "
                                         "unnamed json/jsonb parameter, but no matches were found in the schema cache.")
                              .arg(name, arguments.isEmpty() ? QStringLiteral("()") : arguments.join(QStringLiteral(", ")))
                              .toStdString()),
                     hint);
}

// The handler learns who calls (callerId, callerAddress) for the length of
// the call only.
HttpResponse TableInterface::callHandler(const RpcHandler& handler, const json& params, const HttpRequest& request) {
    callerId_.reset();
    callerId_ = house_.userOf(request.header("Authorization"));
    callerAddress_ = request.peerAddress;
    // The destructor clears the caller on every way out, the error returns included. It runs after
    // house_.changed(), so the caller is still set during that call.
    struct Reset {
        TableInterface* calls;
        ~Reset() {
            calls->callerId_.reset();
            calls->callerAddress_.clear();
        }
    } reset{this};
    // The call's writes land together, in one transaction, before it is answered.
    HttpResponse response;
    try {
        beginWrites();
        // This inner try covers the handler alone: endWrites(false) answers a throw of the
        // handler, not a failure of endWrites(true). Rethrowing leaves the choice of the answer to
        // the outer catches.
        try {
            response = handler(params);
        } catch (...) {
            endWrites(false);
            throw;
        }
        // Reached whenever the handler returns, even with an error response: only an exception
        // takes the other path.
        endWrites(true);
    } catch (const SQLite::Exception& error) {
        // SQLite::Exception derives from std::runtime_error, so this catch must stay ahead of the
        // std::exception one.
        return storeFailure(QString(), error);
    } catch (const std::exception& error) {
        return restError(500, QStringLiteral("XX000"), QString::fromUtf8(error.what()));
    }
    house_.changed();
    return response;
}

}  // namespace murvello::local_backend::rest
