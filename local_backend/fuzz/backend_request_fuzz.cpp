// The local backend's reading of a request: its head, the page bounds and
// select parameter of its query, and its JSON body behind the depth check.
// Whatever the bytes, reading them ends, in time linear in their size.

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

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
    if (limits::jsonDepthWithin(body)) {
        const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (!parsed.is_discarded()) (void)parsed.dump();
    }
    return 0;
}
