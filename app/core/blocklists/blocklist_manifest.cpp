/*
 * Turns the catalog's JSON into checked entries and holds the rules for comparing versions,
 * resolving addresses and naming local files. The manifest reader takes each object through the
 * artifact reader and keeps it only if isValid() agrees. The small typed readers at the top treat
 * a missing key and an explicit null alike, and throw for a value of the wrong type, which ends
 * the whole read.
 */
#include "core/blocklists/blocklist_manifest.h"

#include "core/blocklists/blocklist_errors.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace murvello {
namespace {

using nlohmann::json;

const json* present(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<QString> optionalText(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string())
        throw BlocklistTypeError(QStringLiteral("o valor de \"%1\" no catálogo não é texto").arg(QLatin1String(key)));
    return QString::fromStdString(value->get<std::string>());
}

QString text(const json& object, const char* key) {
    return optionalText(object, key).value_or(QString());
}

// A missing key gives 0, and a fraction loses its decimals: 12.9 gives 12 and -12.9 gives -12.
std::int64_t integer(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Truncation towards zero; values past the range are clamped rather than UB.
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    throw BlocklistTypeError(QStringLiteral("o valor de \"%1\" no catálogo não é número").arg(QLatin1String(key)));
}

}  // namespace

BlocklistArtifact BlocklistArtifact::fromJson(const json& object) {
    BlocklistArtifact a;
    const std::optional<QString> name = optionalText(object, "name");
    const std::optional<QString> category = optionalText(object, "category");
    // category stands in only when name is missing or null. An empty name is kept, and isValid()
    // then rejects the entry.
    a.name = name ? *name : category.value_or(QString());
    a.version = text(object, "version");
    a.url = text(object, "url");
    // isValid() accepts lower-case digits only, so a digest published in upper case has to be
    // folded first.
    a.sha256 = text(object, "sha256").toLower();
    a.entryCount = integer(object, "entry_count");
    a.deltaFrom = optionalText(object, "delta_from");
    a.deltaUrl = optionalText(object, "delta_url");
    return a;
}

bool BlocklistArtifact::isValid() const {
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    return !name.isEmpty() && !version.isEmpty() && !url.isEmpty() && digest.match(sha256).hasMatch();
}

BlocklistManifest BlocklistManifest::fromJson(const json& object) {
    BlocklistManifest manifest;
    const json* entries = present(object, "categories");
    // The second key is tried only if the first is missing or null; an empty "categories" array
    // still wins.
    if (!entries) entries = present(object, "artifacts");
    // Read for its type only: the build time is not used.
    if (const auto generated = optionalText(object, "generated_at")) (void)QDateTime::fromString(*generated, Qt::ISODate);
    // A manifest without a usable array reads as an empty one, not as an error.
    if (!entries || !entries->is_array()) return manifest;
    for (const json& element : *entries) {
        if (!element.is_object()) continue;
        BlocklistArtifact artifact = BlocklistArtifact::fromJson(element);
        if (artifact.isValid()) manifest.artifacts.push_back(std::move(artifact));
    }
    return manifest;
}

namespace blocklist_catalog {

int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    // Text order goes character by character, so "10" sorts before "9" here; parts of equal width,
    // such as ISO dates, sort as expected.
    const int first = QString::compare(pa.value(0), pb.value(0), Qt::CaseSensitive);
    if (first != 0) return first < 0 ? -1 : 1;
    auto second = [](const QStringList& parts) -> qlonglong {
        // A missing or non-numeric second part counts as 0, so "a" equals "a.0". As integers,
        // "a.2" comes before "a.10"; anything after a second dot is ignored.
        if (parts.size() < 2) return 0;
        bool ok = false;
        const qlonglong v = parts[1].toLongLong(&ok);
        return ok ? v : 0;
    };
    const qlonglong x = second(pa);
    const qlonglong y = second(pb);
    return x < y ? -1 : (x > y ? 1 : 0);
}

QUrl resolve(const QString& address, const QUrl& manifestAddress) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        throw BlocklistFormatError(QStringLiteral("endereço malformado no catálogo: %1").arg(address));
    if (!url.scheme().isEmpty()) return url;
    return manifestAddress.resolved(url);
}

QString sanitize(const QString& category) {
    // Dots and slashes are dropped with the rest, so "../a b" becomes "ab" and the stem stays a
    // single path component.
    QString stem;
    for (const QChar c : category) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            stem.append(c);
    }
    return stem.isEmpty() ? QStringLiteral("desconhecida") : stem;
}

QString fileFor(const QString& storageFolder, const QString& category) {
    return QDir::toNativeSeparators(
        QDir::cleanPath(storageFolder + QStringLiteral("/blocklists/") + sanitize(category) + QStringLiteral(".txt")));
}

QString defaultStorageDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

}  // namespace blocklist_catalog
}  // namespace murvello
