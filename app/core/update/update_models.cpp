/*
 * Turns a parsed update manifest into a release, computes how far a download has come, and
 * supplies the installer that installs nothing. updateReleaseOf() reads its required fields
 * through two small helpers and gives up as a whole when one is missing or malformed, so a caller
 * gets a complete release or none.
 */
#include "core/update/update_models.h"

#include <algorithm>

#include "core/content/content_manifest.h"

namespace murvello {

std::optional<double> UpdateProgress::fraction() const {
    // Also avoids dividing by zero. 50 of 200 gives 0.25; 250 of 200 is capped at 1.0.
    if (total <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

QCoro::Task<InstallOutcome> NoopUpdateInstaller::install(QString, QString) { co_return InstallOutcome::failed; }

QCoro::Task<InstallState> NoopUpdateInstaller::availability() { co_return InstallState{}; }

namespace {

using J = nlohmann::ordered_json;

std::optional<qint64> positiveInteger(const J& manifest, const char* key) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_number_integer()) return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned, so those above the signed
    // range must be refused before the cast, which would turn them negative. A value written as
    // 5.0 is a float and was refused above.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u == 0 || u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<qint64>(u);
    }
    const auto i = it->get<std::int64_t>();
    if (i <= 0) return std::nullopt;
    return i;
}

std::optional<QString> nonEmptyText(const J& manifest, const char* key) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

std::optional<UpdateRelease> updateReleaseOf(const J& manifest, const QUrl& manifestAddress) {
    if (!manifest.is_object()) return std::nullopt;
    const auto version = positiveInteger(manifest, "version");
    const auto name = nonEmptyText(manifest, "version_name");
    const auto url = nonEmptyText(manifest, "url");
    const auto sha = nonEmptyText(manifest, "sha256");
    const auto size = positiveInteger(manifest, "size");
    if (!version || !name || !url || !sha || !size || !isSha256Hex(*sha)) return std::nullopt;
    const QUrl relative(*url, QUrl::StrictMode);
    if (!relative.isValid()) return std::nullopt;
    // A relative "b.apk" beside "a/manifest.json" becomes "a/b.apk". An absolute url comes back
    // unchanged from resolved(), which is why scheme and host are compared after this step.
    const QUrl address = manifestAddress.resolved(relative);
    // The package comes from where the manifest came from, nowhere else.
    if (!address.isValid() || address.host().isEmpty() ||
        address.scheme().compare(manifestAddress.scheme(), Qt::CaseInsensitive) != 0 ||
        address.host().compare(manifestAddress.host(), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    // The update service compares digests as exact text, so an upper-case one from the manifest
    // would not match.
    return UpdateRelease{*version, *name, address, sha->toLower(), *size};
}

}  // namespace murvello
