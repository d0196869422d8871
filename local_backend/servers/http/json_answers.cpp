/*
 * Turns JSON values into responses by serializing them and passing the text to
 * HttpResponse::json().
 */
#include "servers/http/json_answers.h"

namespace murvello::local_backend {

using json = nlohmann::json;

// dump() throws on strings that are not valid UTF-8; inside a handler, HttpServer::answer() turns
// that into a 500.
HttpResponse rpcResult(const json& value) { return HttpResponse::json(200, QByteArray::fromStdString(value.dump())); }

HttpResponse restError(int status, const QString& code, const QString& message, const json& details, const json& hint) {
    json body{{"code", code.isEmpty() ? json(nullptr) : json(code.toStdString())},
              {"message", message.toStdString()},
              {"details", details},
              {"hint", hint}};
    return HttpResponse::json(status, QByteArray::fromStdString(body.dump()));
}

}  // namespace murvello::local_backend
