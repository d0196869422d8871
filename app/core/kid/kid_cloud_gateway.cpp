/*
 * Calls the backend's remote procedures with a JSON body and decodes the answer, and sorts
 * failures into the few kinds the kid services act on. The device token travels among the
 * parameters, so it is masked in the error texts that are rebuilt here before they reach the
 * caller. Rebuilt errors keep their type and code, because the classification depends on both.
 */
#include "core/kid/kid_cloud_gateway.h"

#include "core/backend/backend_client.h"

namespace murvello {

namespace {

QString redact(QString text, const QString& secret) {
    // Replacing an empty string would put the mask at every position of the text, so a call
    // without a token leaves it unchanged.
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("***"));
    return text;
}

std::optional<QString> redact(const std::optional<QString>& text, const QString& secret) {
    if (!text) return std::nullopt;
    return redact(*text, secret);
}

}  // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined. Rethrowing it lets
// the handlers choose by type, with the general ones last.
KidCloudFailure classifyKidCloudFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const backend::RestError& error) {
        if (error.code() == QLatin1String("28000")) return KidCloudFailure::tokenRejected;
        if (error.code() == QLatin1String("42501")) return KidCloudFailure::forbidden;
        if (error.code() == QLatin1String("22023")) return KidCloudFailure::invalidRequest;
        if (error.code() == QLatin1String("53400")) return KidCloudFailure::rateLimited;
        // The backend did answer, so an unknown code is not reported as offline.
        return KidCloudFailure::other;
    } catch (const backend::NetworkError&) {
        return KidCloudFailure::offline;
    } catch (const backend::TimeoutError&) {
        return KidCloudFailure::offline;
    } catch (const std::exception& error) {
        if (QString::fromUtf8(error.what()).startsWith(QLatin1String("ClientException")))
            return KidCloudFailure::offline;
        return KidCloudFailure::other;
    } catch (...) {
        return KidCloudFailure::other;
    }
}

SupabaseKidCloudGateway::SupabaseKidCloudGateway(backend::BackendConfig config) : config_(std::move(config)) {}

// Defined here, where BackendClient is a complete type; the header only declares it, and
// destroying the unique_ptr needs the full definition.
SupabaseKidCloudGateway::~SupabaseKidCloudGateway() = default;

backend::BackendClient& SupabaseKidCloudGateway::client() {
    // No secret store and nobody signed in: every request carries the
    // publishable key alone.
    if (!client_) client_ = std::make_unique<backend::BackendClient>(config_);
    return *client_;
}

QCoro::Task<Json> SupabaseKidCloudGateway::call(QString procedure, Json params) {
    // A missing or non-text token becomes an empty string, which masks nothing.
    const QString token = params.contains("p_device_token") && params["p_device_token"].is_string()
                              ? QString::fromStdString(params["p_device_token"].get<std::string>())
                              : QString();
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append(QPair<QByteArray, QByteArray>{"Accept", "application/json"});
    headers.append(QPair<QByteArray, QByteArray>{"Content-Type", "application/json"});
    // The raw answer is decoded here rather than through rpc() so that object
    // members keep the order they came in: the rule-set digest hashes them so.
    backend::BackendClient::HttpAnswer answer;
    try {
        auto sending = client().send("POST", QStringLiteral("rest/v1/rpc/") + procedure, QString(),
                                     std::move(headers), QByteArray::fromStdString(params.dump()), false);
        answer = co_await std::move(sending);
    } catch (const backend::NetworkError& error) {
        // Thrown anew with the same type and kind, so only the text differs for the caller.
        throw backend::NetworkError(redact(error.message(), token), error.kind());
    } catch (const backend::TimeoutError& error) {
        throw backend::TimeoutError(redact(error.message(), token));
    }
    // Anything outside 200 to 299 becomes a RestError. Code and HTTP status are passed on
    // unmasked, as classifyKidCloudFailure compares the code exactly.
    if (answer.status < 200 || answer.status >= 300) {
        const backend::RestError error = backend::restErrorFrom(answer.status, answer.body);
        throw backend::RestError(error.code(), redact(error.message(), token), redact(error.details(), token),
                                 redact(error.hint(), token), error.httpStatus());
    }
    // A successful answer with a blank body is a null value, not a parse failure.
    if (answer.body.trimmed().isEmpty()) co_return Json(nullptr);
    // Unreadable JSON yields a discarded value instead of an exception. It is raised as a
    // NetworkError, so it is classified as offline rather than other.
    Json parsed = Json::parse(answer.body.begin(), answer.body.end(), nullptr, false);
    if (parsed.is_discarded())
        throw backend::NetworkError(QStringLiteral("resposta ilegível do servidor"), backend::NetworkError::Kind::protocol);
    co_return parsed;
}

}  // namespace murvello
