#pragma once

// The kid home's usage-access row: hidden unless usage access is missing
// (a permission tile) or granted under a consent that no longer covers who
// sees the data (a note). The computer's permission status knows only the
// service permission, so there the row stays hidden.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/enforcement_models.h"

namespace murvello {

enum class KidUsageRowKind { hidden, note, tile };

KidUsageRowKind kidUsageRowOf(const std::optional<PermissionStatus>& status, bool consentOutdated);

class KidUsageRowPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Parts {
        // None while the status has not loaded.
        std::function<std::optional<PermissionStatus>()> status;
        std::function<bool()> consentOutdated;
        // Sources whose `changed` signal means the row must be read again.
        QList<QObject*> watched;
    };

    explicit KidUsageRowPort(Parts parts, QObject* parent = nullptr);

    std::optional<PermissionStatus> status() const { return parts_.status ? parts_.status() : std::nullopt; }
    bool consentOutdated() const { return parts_.consentOutdated && parts_.consentOutdated(); }

signals:
    void changed();

private:
    Parts parts_;
};

class KidUsageRowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidUsageRowPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(Kind kind READ kind NOTIFY changed)
    // The usage-access state by its name, for the permission tile.
    Q_PROPERTY(QString permissionState READ permissionState NOTIFY changed)

public:
    enum class Kind { Hidden, Note, Tile };
    Q_ENUM(Kind)

    explicit KidUsageRowViewModel(QObject* parent = nullptr) : QObject(parent) {}

    KidUsageRowPort* port() const { return port_; }
    void setPort(KidUsageRowPort* port);
    Kind kind() const;
    QString permissionState() const;

signals:
    void changed();

private:
    QPointer<KidUsageRowPort> port_;
};

}  // namespace murvello
