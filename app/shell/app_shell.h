#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace murvello {

// What the root screens read besides the catalogue: whether storage is
// ephemeral, the services missing from the composition and the failure
// screen's texts (Portuguese only).
class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool storageEphemeral READ storageEphemeral CONSTANT)
    Q_PROPERTY(bool storageDamaged READ storageDamaged CONSTANT)
    Q_PROPERTY(bool storageReadOnly READ storageReadOnly CONSTANT)
    Q_PROPERTY(QStringList pendingServices READ pendingServices CONSTANT)
    Q_PROPERTY(QString pendingList READ pendingList CONSTANT)
    Q_PROPERTY(QString failureTitle READ failureTitle CONSTANT)
    Q_PROPERTY(QString failureBody READ failureBody CONSTANT)
    Q_PROPERTY(QString failureError READ failureError CONSTANT)

public:
    AppShell(bool storageEphemeral, QStringList pendingServices, QString failureError, QObject* parent = nullptr);

    // The local data was found damaged at start and set aside: the app runs
    // over a fresh file.
    void setStorageDamaged(bool damaged) { storageDamaged_ = damaged; }
    // The local data could be read but not written: it shows, and changes
    // made now are lost when the app closes.
    void setStorageReadOnly(bool readOnly) { storageReadOnly_ = readOnly; }

    QString title() const { return QStringLiteral("Murvello"); }
    bool storageEphemeral() const { return storageEphemeral_; }
    bool storageDamaged() const { return storageDamaged_; }
    bool storageReadOnly() const { return storageReadOnly_; }
    QStringList pendingServices() const { return pendingServices_; }
    QString pendingList() const { return pendingServices_.join(QStringLiteral(", ")); }
    QString failureTitle() const;
    QString failureBody() const;
    QString failureError() const { return failureError_; }

private:
    bool storageEphemeral_;
    bool storageDamaged_ = false;
    bool storageReadOnly_ = false;
    QStringList pendingServices_;
    QString failureError_;
};

}  // namespace murvello
