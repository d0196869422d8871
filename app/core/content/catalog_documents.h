#pragma once

// Small documents of the public catalog bucket (the content manifest, the
// update manifest): where they are and how one is fetched.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>

class QNetworkAccessManager;

namespace murvello {

// A fetch that failed: network, time-out, a status other than 200, or bytes
// that are not UTF-8 JSON. The message is the text the outcome shows.
class CatalogFetchError : public std::runtime_error {
public:
    explicit CatalogFetchError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// base + "/" + relative, where base is the build's MURVELLO_CATALOG_URL or the
// environment variable of that name when set. Empty when no base is set, and
// also (with a warning) when it is not https (plain http only to loopback).
QUrl catalogDocumentAddress(const QString& relative);
QUrl catalogDocumentAddressForBase(const QString& base, const QString& relative);

// GET of a small document: the response head, then the whole body, must each
// arrive within `limit`. A status other than 200 fails with
// "GET {address} devolveu {status}".
QCoro::Task<QByteArray> fetchCatalogDocument(QNetworkAccessManager* client, QUrl address,
                                             std::chrono::milliseconds limit);

// True when the bytes are strict UTF-8 (no overlong forms, no surrogates).
bool isStrictUtf8(const QByteArray& bytes);

}  // namespace murvello
