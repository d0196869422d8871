#pragma once

// The usage-access disclosure: what is read and who sees it, for the
// audience of this device; Allow records the consent, then asks for the
// permission unless it is already on.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/contracts/enforcement_models.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {

class UsageConsentPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;
    // None while the applied set is still loading.
    virtual std::optional<UsageConsentAudience> audience() const = 0;
    virtual bool usageAccessGranted() const = 0;
    virtual QCoro::Task<void> record(UsageConsentAudience audience) = 0;
    virtual QCoro::Task<void> requestUsageAccess() = 0;

signals:
    void changed();
};

class UsageConsentViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::UsageConsentPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString pendingAudience READ pendingAudienceName WRITE setPendingAudienceName NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    // What is read, one row each: text.
    Q_PROPERTY(murvello::ValueRowsModel* readItems READ readItems CONSTANT)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString noteTone READ noteTone NOTIFY changed)

public:
    explicit UsageConsentViewModel(QObject* parent = nullptr);

    UsageConsentPort* port() const { return port_; }
    void setPort(UsageConsentPort* port);
    QString pendingAudienceName() const;
    void setPendingAudienceName(const QString& name);

    // The pending audience when supervised, else the device's.
    std::optional<UsageConsentAudience> audience() const;
    bool loading() const { return !audience(); }
    bool busy() const { return closing_ || operation_.busy(); }
    QString intro() const;
    ValueRowsModel* readItems() const { return readItems_; }
    QString note() const;
    QString noteTone() const;

    Q_INVOKABLE void allow();
    QCoro::Task<void> allowAsync();

signals:
    void changed();
    void message(const QString& text);
    // Closed by a successful Allow (true).
    void closed(bool allowed);

private:
    void refresh();
    QStringList readTexts() const;

    QPointer<UsageConsentPort> port_;
    ValueRowsModel* readItems_;
    std::optional<UsageConsentAudience> pending_;
    static QCoro::Task<void> grant(QPointer<UsageConsentPort> port, UsageConsentAudience who, bool alreadyGranted);

    ui::Operation operation_{this, [this] { emit changed(); }};
    // Set by a successful Allow: the screen is closing, and takes no other tap.
    bool closing_ = false;
};

}  // namespace murvello
