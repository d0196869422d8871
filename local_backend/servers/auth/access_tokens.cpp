/*
 * Makes and checks signed tokens of three base64url parts joined by dots. sign encodes a fixed
 * header and the claims and appends an HMAC over both; verify recomputes that HMAC over the
 * received text and parses the JSON only once it matches. No state is kept, so whether a token has
 * expired or its session has ended is for the caller to settle.
 */
#include "servers/auth/access_tokens.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>

#include "servers/http/json_fields.h"

namespace murvello::local_backend::jwt {

using json = nlohmann::json;

namespace access_tokens {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const json& value) { return QByteArray::fromStdString(value.dump()).toBase64(kBase64Url); }

QByteArray signatureOf(const QByteArray& signedPart, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

// Compared in time that does not depend on where the two first differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<json> decodePart(const QByteArray& part) {
    // The abort flag makes a stray character fail the whole part; the default decoding would skip
    // it.
    const auto decoded = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    json value = parseBody(*decoded);
    if (!value.is_object()) return std::nullopt;
    return value;
}

}  // namespace access_tokens

QString sign(const json& claims, const QByteArray& key) {
    const QByteArray signedPart =
        access_tokens::encodePart({{"alg", "HS256"}, {"typ", "JWT"}}) + '.' + access_tokens::encodePart(claims);
    return QString::fromLatin1(signedPart + '.' + access_tokens::signatureOf(signedPart, key));
}

// An empty key is refused because anyone could compute an HMAC under it.
std::optional<json> verify(const QString& token, const QByteArray& key) {
    // Far longer than any token this backend makes; refused before any work.
    if (token.size() > 16 * 1024 || key.isEmpty()) return std::nullopt;
    const QByteArray bytes = token.toLatin1();
    const QList<QByteArray> parts = bytes.split('.');
    if (parts.size() != 3) return std::nullopt;
    const QByteArray signedPart = parts[0] + '.' + parts[1];
    // The signature is compared in its encoded form, over the parts exactly as received, so
    // re-encoding the JSON can't alter the result.
    if (!access_tokens::sameBytes(access_tokens::signatureOf(signedPart, key), parts[2])) return std::nullopt;
    const auto header = access_tokens::decodePart(parts[0]);
    if (!header || textField(*header, "alg") != QLatin1String("HS256")) return std::nullopt;
    return access_tokens::decodePart(parts[1]);
}

}  // namespace murvello::local_backend::jwt
