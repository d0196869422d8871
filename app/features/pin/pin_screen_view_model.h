#pragma once

// The PIN screen: sets or changes the PIN kept by the service and keeps its
// verifier in this device's own rule set (or only answers the verifier, for
// another device's set), with a lock of five minutes after three wrong
// current PINs that survives closing the screen.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "features/pin/pin_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

inline constexpr const char* kPinLockedUntilKey = "security.pin_locked_until";

// Whole minutes left, rounded up; 0 once the lock has passed.
int pinLockMinutesLeft(const QDateTime& now, const QDateTime& lockedUntil);
// The stored form of a lock instant: UTC, milliseconds, "Z".
QString pinLockText(const QDateTime& instant);
// None for an absent or unreadable value.
std::optional<QDateTime> parsePinLock(const std::optional<QString>& text);

class PinScreenViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::PinPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool requireCurrent READ requireCurrent WRITE setRequireCurrent NOTIFY changed)
    Q_PROPERTY(bool hashOnly READ hashOnly WRITE setHashOnly NOTIFY changed)
    Q_PROPERTY(bool confirmOnly READ confirmOnly NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool locked READ locked NOTIFY changed)
    Q_PROPERTY(QString lockBody READ lockBody NOTIFY changed)
    Q_PROPERTY(QString countdown READ countdown NOTIFY changed)
    Q_PROPERTY(QString saveMessage READ saveMessage NOTIFY changed)
    Q_PROPERTY(QString currentPinError READ currentPinError NOTIFY changed)
    Q_PROPERTY(QString saveNote READ saveNote NOTIFY changed)
    Q_PROPERTY(QString recoveryMessage READ recoveryMessage NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    // The account's profile could not be read: the PIN is not saved without
    // knowing who sets it, and the screen offers to read it again.
    Q_PROPERTY(bool accountFailed READ accountFailed NOTIFY changed)

public:
    explicit PinScreenViewModel(QObject* parent = nullptr);

    PinPort* port() const { return port_; }
    // Setting the port reads the stored lock.
    void setPort(PinPort* port);
    bool requireCurrent() const { return requireCurrent_; }
    void setRequireCurrent(bool value);
    bool hashOnly() const { return hashOnly_; }
    void setHashOnly(bool value);

    // Another device's set takes the PIN this computer already has: only that
    // PIN is asked for, checked, and its hash answered.
    bool confirmOnly() const { return hashOnly_ && requireCurrent_; }
    QString title() const;
    QString intro() const;
    QString buttonLabel() const;
    bool busy() const { return operation_.busy(); }
    bool locked() const;
    int minutesLeft() const;
    QString lockBody() const;
    QString countdown() const;
    QString saveMessage() const { return saveMessage_.value_or(QString()); }
    // Where the save message shows: under the current PIN when the form asks
    // for it, else in a note of its own so that a failed first save is seen.
    QString currentPinError() const { return requireCurrent_ ? saveMessage() : QString(); }
    QString saveNote() const { return requireCurrent_ ? QString() : saveMessage(); }
    QString recoveryMessage() const { return recoveryMessage_.value_or(QString()); }
    bool saveEnabled() const { return !busy() && !locked() && !accountFailed(); }
    bool accountFailed() const { return port_ && port_->accountFailed(); }
    Q_INVOKABLE void retryAccount();

    // The form has validated: the new PIN and the current one ("" when not asked).
    Q_INVOKABLE void save(const QString& newPin, const QString& currentPin);
    Q_INVOKABLE void recover();

    QCoro::Task<void> loadLock();
    QCoro::Task<void> saveAsync(QString newPin, QString currentPin);
    QCoro::Task<void> recoverAsync();
    // One beat of the lock's ticker.
    void tick();
    bool tickerActive() const { return ticker_.isActive(); }

signals:
    void changed();
    // A plain snack bar.
    void message(const QString& text);
    // Saved: the screen closes with the verifier (hash-only) or empty.
    void closed(const QString& hash);

private:
    QCoro::Task<QString> obtainHash(QString newPin, std::optional<QString> currentPin);
    QCoro::Task<void> registerWrongPin();
    static QCoro::Task<QString> setPin(QPointer<PinPort> port, QString newPin, std::optional<QString> current);
    void setLock(const QDateTime& until);

    QPointer<PinPort> port_;
    bool requireCurrent_ = false;
    bool hashOnly_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
    int wrongCount_ = 0;
    std::optional<QDateTime> lockedUntil_;
    std::optional<QString> saveMessage_;
    std::optional<QString> recoveryMessage_;
    QTimer ticker_;
};

}  // namespace murvello
