#pragma once

// The decisions of the capability checklist, the limitations list and the
// permission tile for QML. Each call is a pure function of its arguments: texts
// come in the language passed (L10n.localeName), so bindings follow a change of
// language.

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace murvello::presentation {

class ProtectionCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // [{label, available, icon, status}] from an object with the five capability flags.
    Q_INVOKABLE QVariantList capabilityRows(const QVariantMap& capabilities, const QString& localeName) const;
    // [{icon, warning, text}]
    Q_INVOKABLE QVariantList limitationLines(const QStringList& limitations, const QString& localeName) const;
    // {icon, name, purpose, stateIcon, stateLabel, stateColor: "positive" | "textBody" |
    // "caution", actionLabel: "" when there is no button}; unknown names give {}.
    Q_INVOKABLE QVariantMap permissionTile(const QString& permission, const QString& state,
                                           const QString& localeName) const;
};

}  // namespace murvello::presentation
