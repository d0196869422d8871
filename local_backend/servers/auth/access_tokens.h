#pragma once

// Access tokens as the hosted service hands them out: JSON Web Tokens signed
// with HMAC-SHA256 under a key only this backend holds, so a client can read
// their claims (who, until when, which sign-in) and nobody else can make one.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace murvello::local_backend::jwt {

// The compact form (header.claims.signature, each base64url) of the claims,
// signed with `key`.
QString sign(const nlohmann::json& claims, const QByteArray& key);

// The claims of a token signed with `key` as HS256; none for anything else:
// not three parts, not JSON, another algorithm, a wrong signature. Expiry is
// the caller's to judge.
std::optional<nlohmann::json> verify(const QString& token, const QByteArray& key);

}  // namespace murvello::local_backend::jwt
