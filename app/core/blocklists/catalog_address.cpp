/*
 * Turns a base address, from the environment or else the build, into the manifest's URL, with an
 * empty URL standing for no usable catalog.
 */
#include "core/blocklists/catalog_address.h"

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/file_transfer.h"

#include <QDebug>
#include <QtGlobal>

#ifndef MURVELLO_CATALOG_URL
#define MURVELLO_CATALOG_URL ""
#endif

namespace murvello {

QUrl manifestAddressForBase(const QString& base) {
    QString trimmed = base.trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    if (trimmed.isEmpty()) return {};
    const QUrl address(trimmed + QStringLiteral("/manifest.json"), QUrl::StrictMode);
    try {
        // Thrown to land in the catch below, where a refused address is logged and becomes an
        // empty URL.
        if (!address.isValid() || address.host().isEmpty()) throw BlocklistAddressError(trimmed);
        requireSafeAddress(address);
    } catch (const BlocklistError&) {
        qWarning().noquote() << "Catálogo de categorias: endereço recusado:" << trimmed;
        return {};
    }
    return address;
}

QUrl catalogManifestAddress() {
    // Tests presence, not content: a variable set to blank still overrides the build's address and
    // yields no catalog.
    const QString base = qEnvironmentVariableIsSet("MURVELLO_CATALOG_URL")
                             ? qEnvironmentVariable("MURVELLO_CATALOG_URL")
                             : QString::fromUtf8(MURVELLO_CATALOG_URL);
    return manifestAddressForBase(base);
}

}  // namespace murvello
