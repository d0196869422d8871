/*
 * Hands the enforcement presentation to QML as maps and list rows. The permission tile is worked
 * out afresh on each call from names and a language given by the caller. The two row models keep
 * their input instead and rebuild their rows whenever it or the app's language changes, both by
 * way of sync(). Glyph codes become values QML can show on the way out.
 */
#include "features/presentation/protection_cards.h"

#include "design/icons.h"
#include "features/presentation/enforcement_presentation.h"
#include "l10n/catalogue.h"
#include "l10n/l10n.h"

namespace murvello::presentation {
namespace protection_cards {

// An unsupported language falls back to English, as the app's own catalogue does.
std::unique_ptr<l10n::AppLocalizations> catalogue(const QString& localeName) {
    return l10n::lookupAppLocalizations(l10n::isSupported(localeName) ? localeName : QStringLiteral("en"));
}

}  // namespace protection_cards

QVariantMap ProtectionCards::permissionTile(const QString& permission, const QString& state,
                                     const QString& localeName) const {
    const auto p = permissionFromName(permission);
    const auto s = permissionStateFromName(state);
    // Both names must be known; a half-known pair gives an empty map, not a tile with gaps.
    if (!p || !s) return {};
    // The qualified name is needed, since the plain one would find this member function. The
    // temporary catalogue lives until the end of this statement, and the tile keeps its own
    // strings.
    const PermissionTileData tile = presentation::permissionTile(*protection_cards::catalogue(localeName), *p, *s);
    // The starting value stands for textBody, the one colour not tested below.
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

// --- CapabilityRowsModel ----------------------------------------------------------

CapabilityRowsModel::CapabilityRowsModel(QObject* parent)
    : ValueRowsModel({QStringLiteral("label"), QStringLiteral("available"), QStringLiteral("icon"),
                      QStringLiteral("status")},
                     parent) {
    // A language change rebuilds the texts but leaves the input alone, so capabilitiesChanged is
    // not emitted for it.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &CapabilityRowsModel::sync);
    // Fills the rows at once: with no capabilities set yet, there are five rows marked
    // unavailable.
    sync();
}

void CapabilityRowsModel::setCapabilities(const QVariantMap& capabilities) {
    // An equal map does nothing, which spares a rebuild and keeps a binding from being notified in
    // vain.
    if (capabilities == capabilities_) return;
    capabilities_ = capabilities;
    sync();
    // Emitted after sync(), so a listener finds the rows already up to date.
    emit capabilitiesChanged();
}

void CapabilityRowsModel::sync() {
    Capabilities caps;
    // A missing key yields an invalid QVariant, and toBool() turns that into false.
    caps.canBlockApps = capabilities_.value(QStringLiteral("canBlockApps")).toBool();
    caps.canBlockDomains = capabilities_.value(QStringLiteral("canBlockDomains")).toBool();
    caps.canBlockCategories = capabilities_.value(QStringLiteral("canBlockCategories")).toBool();
    caps.resistsUninstall = capabilities_.value(QStringLiteral("resistsUninstall")).toBool();
    caps.survivesReboot = capabilities_.value(QStringLiteral("survivesReboot")).toBool();
    QVariantList rows;
    for (const CapabilityRowData& row : presentation::capabilityRows(texts(), caps)) {
        // The map keys are the role names given to ValueRowsModel in the constructor; a new role
        // has to be added in both places.
        rows.append(QVariantMap{{QStringLiteral("label"), row.label},
                                {QStringLiteral("available"), row.available},
                                {QStringLiteral("icon"), icons::glyph(row.icon)},
                                {QStringLiteral("status"), row.status}});
    }
    replace(rows);
}

// --- LimitationLinesModel ---------------------------------------------------------

LimitationLinesModel::LimitationLinesModel(QObject* parent)
    : ValueRowsModel({QStringLiteral("icon"), QStringLiteral("warning"), QStringLiteral("text")}, parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &LimitationLinesModel::sync);
    // The list starts empty, so the model begins with the single line that reports no known
    // limitations.
    sync();
}

void LimitationLinesModel::setLimitations(const QStringList& limitations) {
    // The comparison includes order, so the same limitations in another order rebuild the lines.
    if (limitations == limitations_) return;
    limitations_ = limitations;
    sync();
    emit limitationsChanged();
}

void LimitationLinesModel::sync() {
    QVariantList lines;
    for (const LimitationLine& line : presentation::limitationLines(texts(), limitations_)) {
        lines.append(QVariantMap{{QStringLiteral("icon"), icons::glyph(line.icon)},
                                 {QStringLiteral("warning"), line.warning},
                                 {QStringLiteral("text"), line.text}});
    }
    replace(lines);
}

}  // namespace murvello::presentation
