/*
 * Turns two settings, the server address and the publishable key, into a configuration and judges
 * whether it is usable. fromBuild() reads them without rejecting anything; problem() does the
 * checking and returns a Portuguese sentence for the first rule broken, so a caller runs it before
 * building a client on the result.
 */
#include "core/backend/backend_config.h"

#include <QHostAddress>

#ifndef MURVELLO_BACKEND_URL_DEFAULT
#define MURVELLO_BACKEND_URL_DEFAULT ""
#endif
#ifndef MURVELLO_BACKEND_KEY_DEFAULT
#define MURVELLO_BACKEND_KEY_DEFAULT ""
#endif

namespace murvello::backend {

namespace {

QString setting(const char* environmentName, const char* buildValue) {
    // Set but empty is an override too: it turns a build's backend off.
    if (qEnvironmentVariableIsSet(environmentName)) return qEnvironmentVariable(environmentName).trimmed();
    return QString::fromUtf8(buildValue).trimmed();
}

}  // namespace

BackendConfig BackendConfig::fromBuild() {
    BackendConfig config;
    const QString url = setting("MURVELLO_BACKEND_URL", MURVELLO_BACKEND_URL_DEFAULT);
    // StrictMode leaves a malformed address invalid instead of silently repairing it, so problem()
    // can report it.
    if (!url.isEmpty()) config.url = QUrl(url, QUrl::StrictMode);
    config.publishableKey = setting("MURVELLO_BACKEND_KEY", MURVELLO_BACKEND_KEY_DEFAULT);
    return config;
}

std::optional<QString> BackendConfig::problem() const {
    if (url.isEmpty()) return QStringLiteral("endereço do servidor não configurado (MURVELLO_BACKEND_URL)");
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("endereço do servidor inválido (MURVELLO_BACKEND_URL)");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host()))
            return QStringLiteral("o endereço do servidor precisa usar https:// (http:// só vale para este computador)");
    } else if (scheme != QLatin1String("https")) {
        return QStringLiteral("endereço do servidor inválido (MURVELLO_BACKEND_URL)");
    }
    // The address serves as a base that request paths are added to; socketUrl(), for one, extends
    // its path and replaces its query.
    if (!url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty())
        return QStringLiteral("endereço do servidor inválido (MURVELLO_BACKEND_URL)");
    if (publishableKey.isEmpty()) return QStringLiteral("chave pública do servidor não configurada (MURVELLO_BACKEND_KEY)");
    return std::nullopt;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    // setAddress() parses literal addresses and does no name lookup, so a host name other than
    // "localhost" is refused even if it resolves to this machine.
    if (!address.setAddress(host)) return false;
    return address.isLoopback();
}

}  // namespace murvello::backend
