#pragma once

// One HTTP/1.1 request as the scripted servers read it, and the reading of
// its head from the bytes a connection has sent so far.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace murvello::local_backend {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QString path;                // percent-decoded, without the query
    QUrlQuery query;             // decoded pairs, in order
    HttpHeaders headers;         // names as sent
    QByteArray body;
    QString peerAddress;         // who sent it (set by the server)

    // First value of a header, matched case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct ParsedHead {
    bool complete = false;
    bool bad = false;
    qsizetype headerBytes = 0;   // including the blank line
    HttpRequest request;
    qint64 contentLength = 0;
};

// The head at the start of `data`: incomplete while the blank line has not
// arrived, bad when it cannot be a request (or grows past `maxHeaderBytes`
// without ending).
ParsedHead parseHead(const QByteArray& data, qsizetype maxHeaderBytes = 64 * 1024);

}  // namespace murvello::local_backend
