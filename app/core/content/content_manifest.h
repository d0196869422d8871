#pragma once

// The content manifest of the catalog bucket: which version of each package is
// published, where, and with which SHA-256.

#include <QByteArray>
#include <QString>

#include <optional>

namespace murvello {

struct ContentManifestEntry {
    int version = 0;
    QString url;     // as written; resolved against the manifest's address
    QString sha256;  // lower case
    bool operator==(const ContentManifestEntry&) const = default;
};

// The first object item of "packages" whose "name" is the package. An entry
// with a missing or malformed field hides the package (later items are never
// looked at). Bytes that are not UTF-8 JSON throw CatalogFetchError; a
// manifest of another shape lists nothing.
std::optional<ContentManifestEntry> contentManifestEntry(const QByteArray& bytes, const QString& package);

// Exactly 64 hexadecimal digits, either case.
bool isSha256Hex(const QString& text);

}  // namespace murvello
