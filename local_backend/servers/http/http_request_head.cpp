/*
 * Cuts the head of a request out of raw bytes and looks up headers without regard to case. A head
 * can come back both complete and bad, so callers must test for bad first.
 */
#include "servers/http/http_request_head.h"

#include <QUrl>

namespace murvello::local_backend {

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

ParsedHead parseHead(const QByteArray& data, qsizetype maxHeaderBytes) {
    ParsedHead head;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > maxHeaderBytes) {
        // Also bad when the blank line did arrive but past the limit, since the data is then
        // longer than the limit as well.
        head.bad = data.size() > maxHeaderBytes;
        return head;
    }
    head.complete = true;
    head.headerBytes = end + 4;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || requestLine[0].isEmpty()) {
        head.bad = true;
        return head;
    }
    head.request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    // The query is split off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
    head.request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    if (q >= 0) head.request.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        head.request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const QByteArray length = head.request.header("Content-Length");
    if (!length.isEmpty()) {
        bool ok = true;
        head.contentLength = length.toLongLong(&ok);
        if (!ok || head.contentLength < 0) head.bad = true;
    }
    return head;
}

}  // namespace murvello::local_backend
