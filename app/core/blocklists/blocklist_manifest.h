#pragma once

// The catalog's manifest as the app reads it, the order of list versions, the
// resolution of entry addresses and where each category's list lies locally.

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace murvello {

// One published list. Reading fails with BlocklistTypeError when a key holds a
// value of another JSON type; missing keys take their empty values.
struct BlocklistArtifact {
    QString name;
    QString version;
    QString url;
    QString sha256;   // lower case
    std::int64_t entryCount = 0;
    std::optional<QString> deltaFrom;
    std::optional<QString> deltaUrl;

    static BlocklistArtifact fromJson(const nlohmann::json& object);
    // name, version and url set, and a 64-digit lower-case hexadecimal digest.
    bool isValid() const;
    bool operator==(const BlocklistArtifact&) const = default;
};

struct BlocklistManifest {
    std::vector<BlocklistArtifact> artifacts;   // the usable ones, in manifest order

    // Unusable entries are dropped without a word; a wrongly typed value fails
    // the whole read.
    static BlocklistManifest fromJson(const nlohmann::json& object);
};

namespace blocklist_catalog {

// Negative, zero or positive as a sorts before, equal to or after b: the part
// before the first "." compares as text, the second as an integer.
int compareVersions(const QString& a, const QString& b);

// An entry address made absolute against the manifest's; an address with a
// scheme is kept as it is. Throws BlocklistFormatError for a malformed one.
QUrl resolve(const QString& address, const QUrl& manifestAddress);

// The file stem of a category: ASCII letters, digits, "_" and "-" only;
// "desconhecida" when nothing is left.
QString sanitize(const QString& category);

// <folder>/blocklists/<stem>.txt
QString fileFor(const QString& storageFolder, const QString& category);

// The per-user application-support folder, asked of the platform each time.
QString defaultStorageDirectory();

}  // namespace blocklist_catalog
}  // namespace murvello
