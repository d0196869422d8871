#pragma once

// Answers with a JSON body that both the table interface and the procedures
// give: a procedure's result, and the interface's error object.

#include <QString>

#include <nlohmann/json.hpp>

#include "servers/http/http_server.h"

namespace murvello::local_backend {

HttpResponse rpcResult(const nlohmann::json& value);
// {code, message, details, hint}; an empty code is null.
HttpResponse restError(int status, const QString& code, const QString& message,
                       const nlohmann::json& details = nullptr, const nlohmann::json& hint = nullptr);

}  // namespace murvello::local_backend
