/*
 * Composes addresses below a configured base and downloads what they point at in a coroutine built
 * on Qt's network classes. A refused address comes back as an empty QUrl with a warning, while a
 * failed download is thrown as CatalogFetchError, so callers handle the two differently. The
 * address check runs twice, once on composing and once before the request, because a fetch can be
 * given an address from elsewhere. The fetch returns raw bytes; testing them for UTF-8 is a
 * separate step for the caller.
 */
#include "core/content/catalog_documents.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QtGlobal>

#include <memory>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/file_transfer.h"

#ifndef MURVELLO_CATALOG_URL
#define MURVELLO_CATALOG_URL ""
#endif

namespace murvello {

QUrl catalogDocumentAddressForBase(const QString& base, const QString& relative) {
    QString trimmed = base.trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    // A blank base, or one made of slashes alone, means no catalog and is not worth a warning.
    if (trimmed.isEmpty()) return {};
    const QUrl address(trimmed + QLatin1Char('/') + relative, QUrl::StrictMode);
    try {
        // Thrown only to share the catch below with refusals from requireSafeAddress.
        if (!address.isValid() || address.host().isEmpty()) throw BlocklistAddressError(trimmed);
        requireSafeAddress(address);
    } catch (const BlocklistError&) {
        qWarning().noquote() << "Catálogo: endereço recusado:" << trimmed;
        return {};
    }
    return address;
}

QUrl catalogDocumentAddress(const QString& relative) {
    // A variable that is set but empty still replaces the built-in base, which turns the catalog
    // off.
    const QString base = qEnvironmentVariableIsSet("MURVELLO_CATALOG_URL")
                             ? qEnvironmentVariable("MURVELLO_CATALOG_URL")
                             : QString::fromUtf8(MURVELLO_CATALOG_URL);
    return catalogDocumentAddressForBase(base, relative);
}

QCoro::Task<QByteArray> fetchCatalogDocument(QNetworkAccessManager* client, QUrl address,
                                             std::chrono::milliseconds limit) {
    try {
        requireSafeAddress(address);
    } catch (const BlocklistError& e) {
        throw CatalogFetchError(e.message());
    }
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = client->get(request);
    // Runs on every exit, throws included. The coroutine may be resumed from the reply's own
    // finished signal, so the reply is deleted later and not on the spot.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
        r->abort();
        r->deleteLater();
    });
    // One limit for the head, then a fresh one for the whole body.
    auto timedOut = std::make_shared<bool>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply emit finished, which resumes the await below; the flag records that
    // the timer was the cause.
    QObject::connect(&deadline, &QTimer::timeout, reply.data(), [reply, timedOut] {
        *timedOut = true;
        if (reply) reply->abort();
    });
    // start() without an argument reuses the interval set by start(limit): with 5000 ms and a head
    // at 4000 ms, the body has until 9000 ms.
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &deadline, [&deadline] { deadline.start(); });
    deadline.start(limit);
    // A reply that has already finished will not emit the signal again, so awaiting it would hang.
    if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
    deadline.stop();
    // Tested before error(), since the abort also leaves a cancellation error that would hide the
    // time-out.
    if (*timedOut) {
        throw CatalogFetchError(
            QStringLiteral("sem resposta de %1 em %2 ms").arg(address.toString()).arg(limit.count()));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports a 404 as an error too, so the status goes first to get its own message. Without
    // an HTTP response the status is invalid and error() decides.
    if (status.isValid() && status.toInt() != 200) {
        throw CatalogFetchError(QStringLiteral("GET %1 devolveu %2").arg(address.toString()).arg(status.toInt()));
    }
    if (reply->error() != QNetworkReply::NoError) throw CatalogFetchError(reply->errorString());
    const QByteArray body = reply->readAll();
    co_return body;
}

bool isStrictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder; hasError() means nothing before it.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

}  // namespace murvello
