#pragma once

// The capability checklist's and the limitations list's rows, and the
// permission tile's decisions, for QML. The row models follow the app's
// language; a screen's view model owns one and feeds it, a kit page may make
// its own from literal values.

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/value_rows_model.h"

namespace murvello::presentation {

class ProtectionCards : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // {icon, name, purpose, stateIcon, stateLabel, stateColor: "positive" | "textBody" |
    // "caution", actionLabel: "" when there is no button}; unknown names give {}.
    Q_INVOKABLE QVariantMap permissionTile(const QString& permission, const QString& state,
                                           const QString& localeName) const;
};

// The five capabilities in their fixed order, each with the roles label,
// available, icon and status; `capabilities` holds the five flags
// (canBlockApps, canBlockDomains, canBlockCategories, resistsUninstall,
// survivesReboot), a missing one being false.
class CapabilityRowsModel : public ValueRowsModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap capabilities READ capabilities WRITE setCapabilities NOTIFY capabilitiesChanged)

public:
    explicit CapabilityRowsModel(QObject* parent = nullptr);

    QVariantMap capabilities() const { return capabilities_; }
    void setCapabilities(const QVariantMap& capabilities);

signals:
    void capabilitiesChanged();

private:
    void sync();

    QVariantMap capabilities_;
};

// One line per limitation, as the service words it, or one line saying there
// are none; roles icon, warning and text.
class LimitationLinesModel : public ValueRowsModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList limitations READ limitations WRITE setLimitations NOTIFY limitationsChanged)

public:
    explicit LimitationLinesModel(QObject* parent = nullptr);

    QStringList limitations() const { return limitations_; }
    void setLimitations(const QStringList& limitations);

signals:
    void limitationsChanged();

private:
    void sync();

    QStringList limitations_;
};

}  // namespace murvello::presentation
