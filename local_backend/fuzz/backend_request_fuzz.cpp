// The local backend's reading of a request: its head, the page bounds and
// select parameter of its query, its bearer token, and its JSON body behind
// the depth check. The body is also read as a token's header and claims
// under a valid signature, so what follows the signature check is reached.
// Whatever the bytes, reading them ends, in time linear in their size.

#include <cstddef>
#include <cstdint>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <nlohmann/json.hpp>

#include "servers/auth/access_tokens.h"
#include "servers/http/http_request_head.h"
#include "servers/http/request_limits.h"
#include "servers/rest/select_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace murvello::local_backend;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ParsedHead head = parseHead(bytes);
    const QByteArray body = head.complete ? bytes.mid(head.headerBytes) : bytes;
    if (head.complete && !head.bad) {
        for (const char* key : {"offset", "limit"}) (void)limits::pageNumber(head.request.query.queryItemValue(QString::fromLatin1(key)));
        if (const auto items = parseSelect(head.request.query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded),
                                           limits::kMaxSelectDepth)) {
            (void)items->size();
        }
    }
    const QByteArray key(32, 'k');
    if (head.complete && !head.bad) (void)jwt::verify(QString::fromUtf8(head.request.header("Authorization").mid(7)), key);
    {
        const qsizetype cut = body.indexOf('\n');
        const auto encode = [](const QByteArray& part) {
            return part.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const QByteArray signedPart = encode(cut < 0 ? body : body.left(cut)) + '.' + encode(cut < 0 ? QByteArray() : body.mid(cut + 1));
        const QString token = QString::fromLatin1(signedPart + '.' +
            QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (const auto claims = jwt::verify(token, key)) (void)claims->dump();
    }
    if (limits::jsonDepthWithin(body)) {
        const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (!parsed.is_discarded()) (void)parsed.dump();
    }
    return 0;
}
