/*
 * Turns table queries and procedure calls into HTTP requests under rest/v1, and their answers into
 * JSON or exceptions. executeQuery and rpc build the request, sendAsUser adds the retry after a
 * 401, and send makes a single exchange with its token, time limit and transport checks. send
 * hands back error statuses as plain answers, so the two callers at the top turn a status outside
 * 200 to 299 into a RestError. The session token comes from auth_, which must exist before a
 * request is made with a session.
 */
#include "core/backend/backend_client.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include "platform/secret_store.h"

namespace murvello::backend {

namespace {

QString percentEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// Both sides are encoded here, so a "&" or "=" inside a value cannot split the query: column
// "name" with "eq.a&b" becomes "name=eq.a%26b". Callers must pass plain text, since text already
// encoded would be encoded twice.
void addParameter(QStringList& parts, const QString& key, const QString& value) {
    parts << percentEncoded(key) + QLatin1Char('=') + percentEncoded(value);
}

// Table and procedure names are our own constants; refusing anything else
// keeps a stray name from reaching another path of the backend.
void checkName(const QString& kind, const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    // The "+" also refuses an empty name. The failure is std::invalid_argument, thrown before a
    // request is built.
    if (!plain.match(name).hasMatch()) throw std::invalid_argument((kind + QStringLiteral(" inválido: ") + name).toStdString());
}

QString statusText(int status) { return QStringLiteral("Erro HTTP %1").arg(status); }

// An empty or blank body becomes JSON null, which is what a write that asks for no rows gives. The
// last parse argument turns parser exceptions off, so bad JSON comes back as a discarded value and
// is reported as ReplyFormatError.
nlohmann::json decodeBody(const QByteArray& body) {
    if (body.trimmed().isEmpty()) return nullptr;
    auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded())
        throw ReplyFormatError(QStringLiteral("resposta ilegível do servidor"));
    return parsed;
}

// Gives one term of the order parameter, such as "updated_at.asc.nullslast". Without a nulls
// setting no suffix is added and the backend's own placement applies.
QString orderText(const TableQuery::Ordering& ordering) {
    QString text = ordering.column + (ordering.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (ordering.nulls == TableQuery::Nulls::first) text += QStringLiteral(".nullsfirst");
    if (ordering.nulls == TableQuery::Nulls::last) text += QStringLiteral(".nullslast");
    return text;
}

// A missing key and an explicit null both count as no value. Other types are kept as their JSON
// text, so a numeric code 42 reads "42" instead of throwing in get<std::string>.
std::optional<QString> optionalText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

}  // namespace

RestError restErrorFrom(int status, const QByteArray& body) {
    auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    // Unparsable text is a discarded value, not an object, so it lands here together with arrays
    // and bare numbers. The body itself then serves as the message, cut to 500 characters because
    // it may be a whole HTML page.
    if (!parsed.is_object()) {
        const QString text = QString::fromUtf8(body).trimmed();
        return RestError(QString(), text.isEmpty() ? statusText(status) : text.left(500), std::nullopt, std::nullopt,
                         status);
    }
    const QString code = optionalText(parsed, "code").value_or(QString());
    const QString message = optionalText(parsed, "message").value_or(statusText(status));
    return RestError(code, message, optionalText(parsed, "details"), optionalText(parsed, "hint"), status);
}

BackendClient::BackendClient(BackendConfig config, std::shared_ptr<platform::SecretStore> secrets, QObject* parent)
    : QObject(parent), config_(std::move(config)) {
    if (!secrets) secrets = std::make_shared<platform::MemorySecretStore>();
    // auth() and realtime() dereference these pointers. realtime_ is still null while AuthClient
    // is constructed, so that constructor must not reach for it; RealtimeClient can already use
    // auth().
    auth_ = std::make_unique<AuthClient>(this, std::move(secrets));
    realtime_ = std::make_unique<RealtimeClient>(this);
}

BackendClient::~BackendClient() {
    // Channels talk to the auth side while they close: close them first.
    realtime_.reset();
    // network_ is a member and is destroyed after this body, so it outlives both halves.
    auth_.reset();
}

// The name is not checked here but when executeQuery runs.
TableQuery BackendClient::from(const QString& table) { return TableQuery(this, table); }

QCoro::Task<BackendClient::HttpAnswer> BackendClient::send(QByteArray method, QString path, QString encodedQuery,
                                                           QList<QPair<QByteArray, QByteArray>> headers,
                                                           QByteArray body, bool withSession) {
    QUrl url = config_.url;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // Trailing slashes were cut above so that exactly one separates the two parts: a base path
    // "/api/" gives "/api/rest/v1/rules", and an empty one gives "/rest/v1/rules".
    url.setPath(base + QLatin1Char('/') + path);
    // The query arrives encoded, and StrictMode takes it that way: "%26" stays "%26" and does not
    // become a separator.
    if (!encodedQuery.isEmpty()) url.setQuery(encodedQuery, QUrl::StrictMode);

    std::optional<QString> token;
    // Fetched before the timer starts, so a token refresh does not use up this request's time
    // limit. If it throws, the request is not sent.
    if (withSession) token = co_await auth_->freshAccessToken();

    QNetworkRequest request(url);
    request.setRawHeader("apikey", config_.publishableKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + token.value_or(config_.publishableKey).toUtf8());
    // setRawHeader replaces a header of the same name, so a caller's header wins over the two set
    // above.
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // A redirect comes back as a 3xx answer instead of being followed, so the token is not carried
    // to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply* reply = network_.sendCustomRequest(request, method, body);
    // The coroutine may resume from inside one of the reply's own signals, where deleting the
    // reply directly would destroy the sender. deleteLater waits for the event loop, on the
    // throwing paths too.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // The flag tells this abort apart from other failures. It lives in the coroutine's frame, so
    // it remains valid while the wait below is suspended.
    connect(&timer, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    timer.start(config_.requestTimeout);
    // The wait itself has no limit (-1); the timer above ends it by aborting the reply.
    if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    timer.stop();

    // Must come before the error checks: an aborted reply carries a cancellation error, which
    // would otherwise be thrown as a NetworkError. A limit of 1500 ms reads 1.5 in the message.
    if (timedOut) {
        throw TimeoutError(QStringLiteral("o servidor não respondeu em %1 s")
                               .arg(static_cast<double>(config_.requestTimeout.count()) / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    // Qt also reports HTTP error statuses as errors (400 as a protocol error,
    // 404 as content not found): with a status they are answers. Errors below
    // 200 are the transport's own (refused, closed mid-body, TLS, proxy).
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    // A 404 with its status passes as an answer, while a connection closed after a 200 status line
    // still throws.
    if (transportFailed || !status.isValid() || status.toInt() <= 0) {
        auto kind = NetworkError::Kind::socket;
        if (error == QNetworkReply::SslHandshakeFailedError) kind = NetworkError::Kind::tls;
        if (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure)
            kind = NetworkError::Kind::protocol;
        throw NetworkError(reply->errorString(), kind);
    }
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    // A connection closed mid-body can still end without an error on Qt's side:
    // fewer bytes than announced is the transport's failure, not the server's
    // format (a compressed body is counted before Qt inflates it, so not here).
    bool announced = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    // With 1000 bytes announced and 600 read, this throws before the cut JSON can reach
    // decodeBody.
    if (announced && !reply->hasRawHeader("Content-Encoding") && answer.body.size() < length) {
        throw NetworkError(QStringLiteral("a conexão fechou no meio da resposta"), NetworkError::Kind::socket);
    }
    for (const auto& pair : reply->rawHeaderPairs()) answer.headers.append(pair);
    co_return answer;
}

QCoro::Task<BackendClient::HttpAnswer> BackendClient::sendAsUser(QByteArray method, QString path, QString encodedQuery,
                                                                 QList<QPair<QByteArray, QByteArray>> headers,
                                                                 QByteArray body) {
    // Copied before the first request because the session may change while it is awaited.
    const std::optional<QString> sentWith =
        auth_->currentSession() ? std::optional<QString>(auth_->currentSession()->accessToken) : std::nullopt;
    // Headers and body are copied here because the second try needs them again; only that one
    // moves them.
    auto first = send(method, path, encodedQuery, headers, body, true);
    HttpAnswer answer = co_await std::move(first);
    // A token the backend no longer takes (revoked, or this clock runs late):
    // refresh it once and ask again. Without a session there is nothing to renew.
    const auto session = auth_->currentSession();
    if (answer.status != 401 || !sentWith || !session || session->accessToken != *sentWith) co_return answer;
    auto refresh = auth_->refreshSession();
    // When the refresh fails, its exception reaches the caller in place of the 401 answer.
    co_await std::move(refresh);
    auto second = send(method, path, encodedQuery, std::move(headers), std::move(body), true);
    // Returned whatever its status, so a second 401 does not start a loop.
    co_return co_await std::move(second);
}

QCoro::Task<nlohmann::json> BackendClient::executeQuery(TableQuery query) {
    checkName(QStringLiteral("nome de tabela"), query.table());
    QStringList parts;
    const bool writes = query.method() != TableQuery::Method::select;
    // A write names columns only when it wants rows back, so "select" is left out otherwise. A
    // read without columns asks for all of them.
    if (query.columns()) addParameter(parts, QStringLiteral("select"), *query.columns());
    else if (!writes) addParameter(parts, QStringLiteral("select"), QStringLiteral("*"));
    // Each filter is its own parameter, with operator and value joined by a dot, as in "id=eq.42".
    // Two filters on one column therefore both stand.
    for (const auto& filter : query.filters())
        addParameter(parts, filter.column, filter.op + QLatin1Char('.') + filter.value);
    if (!query.orderings().empty()) {
        QStringList orders;
        for (const auto& ordering : query.orderings()) orders << orderText(ordering);
        // The terms keep the order in which they were added, so the first one is the main sort
        // key.
        addParameter(parts, QStringLiteral("order"), orders.join(QLatin1Char(',')));
    }
    if (query.rowLimit()) addParameter(parts, QStringLiteral("limit"), QString::number(*query.rowLimit()));
    if (query.method() == TableQuery::Method::upsert && !query.onConflict().isEmpty())
        addParameter(parts, QStringLiteral("on_conflict"), query.onConflict());

    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
    QByteArray method = "GET";
    QByteArray body;
    if (writes) {
        QByteArrayList prefer;
        // Goes with the select parameter above: insert(row).select("id") sends both and gets the
        // new ids. Without columns the backend returns no rows and the result is null.
        prefer << (query.columns() ? QByteArray("return=representation") : QByteArray("return=minimal"));
        if (query.method() == TableQuery::Method::upsert)
            prefer << (query.ignoreDuplicates() ? QByteArray("resolution=ignore-duplicates")
                                                : QByteArray("resolution=merge-duplicates"));
        headers.append(QPair<QByteArray, QByteArray>{"Prefer", prefer.join(',')});
        switch (query.method()) {
            case TableQuery::Method::insert:
            case TableQuery::Method::upsert: method = "POST"; break;
            case TableQuery::Method::update: method = "PATCH"; break;
            case TableQuery::Method::remove: method = "DELETE"; break;
            // Not reached, since this block runs only for writes; it keeps the switch complete
            // over the enum.
            case TableQuery::Method::select: break;
        }
        if (query.method() != TableQuery::Method::remove) {
            headers.append(QPair<QByteArray, QByteArray>{"Content-Type", "application/json"});
            body = QByteArray::fromStdString(query.body().dump());
        }
    }
    if (query.rowRange()) {
        headers.append(QPair<QByteArray, QByteArray>{"Range-Unit", "items"});
        // Both ends are inclusive: 500 and 999 are sent as "500-999" and ask for 500 rows.
        headers.append(QPair<QByteArray, QByteArray>{"Range", QByteArray::number(query.rowRange()->first) + '-' +
                                     QByteArray::number(query.rowRange()->second)});
    }
    auto sending = sendAsUser(method, QStringLiteral("rest/v1/") + query.table(), parts.join(QLatin1Char('&')),
                              std::move(headers), std::move(body));
    HttpAnswer answer = co_await std::move(sending);
    // A 3xx ends up here as well, because send does not follow redirects.
    if (answer.status < 200 || answer.status >= 300) throw restErrorFrom(answer.status, answer.body);
    co_return decodeBody(answer.body);
}

QCoro::Task<nlohmann::json> BackendClient::rpc(QString name, nlohmann::json params) {
    // The name goes straight into the request path below, so it must be checked first.
    checkName(QStringLiteral("nome de procedimento"), name);
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
    headers.append(QPair<QByteArray, QByteArray>{"Content-Type", "application/json"});
    auto sending = sendAsUser("POST", QStringLiteral("rest/v1/rpc/") + name, QString(), std::move(headers),
                              QByteArray::fromStdString(params.dump()));
    HttpAnswer answer = co_await std::move(sending);
    if (answer.status < 200 || answer.status >= 300) {
        RestError error = restErrorFrom(answer.status, answer.body);
        // Which procedure failed is what tells a missing or broken server-side
        // procedure apart from a refusal; the parameters may hold tokens and stay out.
        qWarning().noquote() << "Procedimento" << name << "falhou: HTTP" << answer.status << error.code();
        // Logged and then thrown on: the caller still has to handle the failure.
        throw error;
    }
    co_return decodeBody(answer.body);
}

}  // namespace murvello::backend
