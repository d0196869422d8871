#pragma once

#include <QUrl>

namespace murvello {

// The catalog's manifest address: the build's MURVELLO_CATALOG_URL, or the
// environment variable of the same name when it is set (even to nothing),
// followed by "/manifest.json". Empty when no catalog is configured, and also,
// with a warning, when the base is not https (plain http only to loopback).
QUrl catalogManifestAddress();

// The same rule applied to a given base.
QUrl manifestAddressForBase(const QString& base);

}  // namespace murvello
