/*
 * Finds one package in the manifest's JSON and returns its entry once every field has been
 * checked. Bytes that cannot be decoded throw, while JSON of an unexpected shape gives none, so a
 * caller can tell a broken download from a package that is not listed.
 */
#include "core/content/content_manifest.h"

#include <nlohmann/json.hpp>

#include <climits>

#include "core/content/catalog_documents.h"

namespace murvello {

bool isSha256Hex(const QString& text) {
    if (text.size() != 64) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Compares code units because QChar's digit test would also accept digits of other
        // scripts.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
    }
    return true;
}

std::optional<ContentManifestEntry> contentManifestEntry(const QByteArray& bytes, const QString& package) {
    using J = nlohmann::ordered_json;
    // Checked before parsing so that an encoding fault gets its own message.
    if (!isStrictUtf8(bytes)) throw CatalogFetchError(QStringLiteral("o manifesto de conteúdo não é UTF-8"));
    J doc;
    try {
        doc = J::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const J::exception& e) {
        throw CatalogFetchError(QStringLiteral("o manifesto de conteúdo não é JSON: ") + QString::fromUtf8(e.what()));
    }
    if (!doc.is_object()) return std::nullopt;
    auto packages = doc.find("packages");
    if (packages == doc.end() || !packages->is_array()) return std::nullopt;
    const std::string wanted = package.toStdString();
    for (const J& item : *packages) {
        if (!item.is_object()) continue;
        auto name = item.find("name");
        // An item without a text name is passed over. Once the name matches, the checks below
        // return instead of continuing, so a later duplicate cannot stand in for a faulty entry.
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>() != wanted) continue;

        auto version = item.find("version");
        auto url = item.find("url");
        auto sha = item.find("sha256");
        // Only an integer literal passes: 3 is accepted, 3.0 and "3" are not.
        if (version == item.end() || !version->is_number_integer()) return std::nullopt;
        if (url == item.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return std::nullopt;
        if (sha == item.end() || !sha->is_string()) return std::nullopt;
        const QString digest = QString::fromStdString(sha->get<std::string>());
        if (!isSha256Hex(digest)) return std::nullopt;
        // A version beyond the int range cannot be any package's.
        if (version->is_number_unsigned() ? version->get<std::uint64_t>() > INT_MAX
                                          : (version->get<std::int64_t>() > INT_MAX || version->get<std::int64_t>() < INT_MIN)) {
            return std::nullopt;
        }
        // The range test above makes the narrowing to int lossless. That test reads unsigned
        // values in their own type, because one above the signed 64-bit range would otherwise turn
        // negative and slip under INT_MAX. Lower-casing lets digests be compared as plain text.
        return ContentManifestEntry{static_cast<int>(version->get<std::int64_t>()),
                                    QString::fromStdString(url->get<std::string>()), digest.toLower()};
    }
    return std::nullopt;
}

}  // namespace murvello
