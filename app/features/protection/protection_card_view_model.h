#pragma once

// The summary of this device's protection with the one switch that pauses it
// (through the unlock sheet) or turns it back on.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "core/contracts/enforcement_status.h"
#include "features/protection/protection_port.h"

namespace murvello {

class ProtectionCardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(Status status READ status NOTIFY changed)
    Q_PROPERTY(bool on READ on NOTIFY changed)
    Q_PROPERTY(bool canBlock READ canBlock NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    // The caution note: one line per reason, "" for none.
    Q_PROPERTY(QString cautionText READ cautionText NOTIFY changed)

public:
    enum class Status { Active, Degraded, Inactive };
    Q_ENUM(Status)

    explicit ProtectionCardViewModel(QObject* parent = nullptr);

    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);

    // Inactive until the state arrives.
    Status status() const;
    bool on() const;
    bool canBlock() const;
    // The service could not be reached: it is not running.
    bool serviceDown() const;
    QString title() const;
    QString detail() const;
    bool switchEnabled() const;
    QStringList cautionLines() const;
    QString cautionText() const { return cautionLines().join(QLatin1Char('\n')); }

    // The switch moved: on activates; off asks for the unlock sheet.
    Q_INVOKABLE void toggle(bool on);
    // The unlock sheet opened by the switch closed with this result.
    Q_INVOKABLE void unlockSheetClosed(bool paused);

    // Activation and its message, for tests that await it.
    QCoro::Task<void> activateAsync();

signals:
    void changed();
    void message(const QString& text);
    void openUnlockSheet();

private:
    static QCoro::Task<void> activate(QPointer<ProtectionCardViewModel> self, ProtectionHolders holders);
    EnforcementStatus currentStatus() const;

    QPointer<ProtectionPort> port_;
};

}  // namespace murvello
