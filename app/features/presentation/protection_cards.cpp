#include "features/presentation/protection_cards.h"

#include "design/icons.h"
#include "features/presentation/enforcement_presentation.h"
#include "l10n/catalogue.h"

namespace murvello::presentation {
namespace protection_cards {

// An unsupported language falls back to English, as the app's own catalogue does.
std::unique_ptr<l10n::AppLocalizations> catalogue(const QString& localeName) {
    return l10n::lookupAppLocalizations(l10n::isSupported(localeName) ? localeName : QStringLiteral("en"));
}

}  // namespace protection_cards

QVariantList ProtectionCards::capabilityRows(const QVariantMap& capabilities, const QString& localeName) const {
    Capabilities caps;
    caps.canBlockApps = capabilities.value(QStringLiteral("canBlockApps")).toBool();
    caps.canBlockDomains = capabilities.value(QStringLiteral("canBlockDomains")).toBool();
    caps.canBlockCategories = capabilities.value(QStringLiteral("canBlockCategories")).toBool();
    caps.resistsUninstall = capabilities.value(QStringLiteral("resistsUninstall")).toBool();
    caps.survivesReboot = capabilities.value(QStringLiteral("survivesReboot")).toBool();
    QVariantList rows;
    for (const CapabilityRowData& row : presentation::capabilityRows(*protection_cards::catalogue(localeName), caps)) {
        rows.append(QVariantMap{{QStringLiteral("label"), row.label},
                                {QStringLiteral("available"), row.available},
                                {QStringLiteral("icon"), icons::glyph(row.icon)},
                                {QStringLiteral("status"), row.status}});
    }
    return rows;
}

QVariantList ProtectionCards::limitationLines(const QStringList& limitations, const QString& localeName) const {
    QVariantList lines;
    for (const LimitationLine& line : presentation::limitationLines(*protection_cards::catalogue(localeName), limitations)) {
        lines.append(QVariantMap{{QStringLiteral("icon"), icons::glyph(line.icon)},
                                 {QStringLiteral("warning"), line.warning},
                                 {QStringLiteral("text"), line.text}});
    }
    return lines;
}

QVariantMap ProtectionCards::permissionTile(const QString& permission, const QString& state,
                                     const QString& localeName) const {
    const auto p = permissionFromName(permission);
    const auto s = permissionStateFromName(state);
    if (!p || !s) return {};
    const PermissionTileData tile = presentation::permissionTile(*protection_cards::catalogue(localeName), *p, *s);
    QString color = QStringLiteral("textBody");
    if (tile.stateColor == PermissionStateColor::positive) color = QStringLiteral("positive");
    if (tile.stateColor == PermissionStateColor::caution) color = QStringLiteral("caution");
    return {{QStringLiteral("icon"), icons::glyph(tile.icon)},
            {QStringLiteral("name"), tile.name},
            {QStringLiteral("purpose"), tile.purpose},
            {QStringLiteral("stateIcon"), icons::glyph(tile.stateIcon)},
            {QStringLiteral("stateLabel"), tile.stateLabel},
            {QStringLiteral("stateColor"), color},
            {QStringLiteral("actionLabel"), tile.actionLabel.value_or(QString())}};
}

}  // namespace murvello::presentation
