#pragma once

// The sheet between the user and a pause: the agreed friction (a guardian PIN,
// a wait counted by the service, or nothing), started when the sheet opens,
// then the pause (or the removal of device administration) with the proof.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "core/rule_set/rule_set_document.h"
#include "features/protection/protection_holders.h"
#include "features/protection/protection_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class UnlockSheetViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    // "pause" (the default) or "deviceAdmin".
    Q_PROPERTY(QString purpose READ purposeName WRITE setPurposeName NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool pinFriction READ pinFriction NOTIFY changed)
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    Q_PROPERTY(Block block READ block NOTIFY changed)
    Q_PROPERTY(QString blockTitle READ blockTitle NOTIFY changed)
    Q_PROPERTY(QString blockBody READ blockBody NOTIFY changed)
    Q_PROPERTY(QString countdownLabel READ countdownLabel NOTIFY changed)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
    Q_PROPERTY(QString countdownSpoken READ countdownSpoken NOTIFY changed)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
    Q_PROPERTY(QString secondaryLabel READ secondaryLabel NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY changed)
    Q_PROPERTY(bool showPin READ showPin WRITE setShowPin NOTIFY changed)
    Q_PROPERTY(QString pinToggleTip READ pinToggleTip NOTIFY changed)
    // The field's error line: the sheet's error, else the validation's.
    Q_PROPERTY(QString pinError READ pinError NOTIFY changed)

public:
    // What shows below the text; NoBlock: nothing.
    enum class Block { NoBlock, Failed, Ready, Countdown };
    Q_ENUM(Block)

    explicit UnlockSheetViewModel(QObject* parent = nullptr);

    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);
    UnlockPurpose purpose() const { return purpose_; }
    QString purposeName() const;
    void setPurposeName(const QString& name);

    Friction friction() const;
    QString title() const;
    bool pinFriction() const { return friction().type == FrictionType::pin; }
    bool noWait() const;
    QString bodyText() const;
    Block block() const;
    QString blockTitle() const;
    QString blockBody() const;
    QString countdownLabel() const;
    QString countdownText() const;
    QString countdownSpoken() const;
    QString primaryLabel() const;
    bool primaryEnabled() const;
    QString secondaryLabel() const;
    bool busy() const { return operation_.busy(); }
    // Worded when read, so it follows a change of language.
    QString error() const;
    QString pin() const { return pin_; }
    void setPin(const QString& pin);
    bool showPin() const { return showPin_; }
    void setShowPin(bool shown);
    QString pinToggleTip() const;
    QString pinError() const;

    // After the sheet's first frame: the friction read once starts.
    Q_INVOKABLE void open();
    Q_INVOKABLE void confirm();
    // "Stay protected": the flow stops and the sheet closes with false.
    Q_INVOKABLE void stay();

    QCoro::Task<void> confirmAsync();

signals:
    void changed();
    void closed(bool result);

protected:
    void resetForOpening() override;

private:
    static QCoro::Task<void> begin(std::shared_ptr<UnlockController> unlock, Friction friction);
    static QCoro::Task<void> runConfirm(ProtectionHolders holders, UnlockPurpose purpose, UnlockProof proof);
    QCoro::Task<void> confirmWith(UnlockProof proof);
    const UnlockFlowState* flow() const;
    std::chrono::milliseconds agreedWait() const;

    QPointer<ProtectionPort> port_;
    UnlockPurpose purpose_ = UnlockPurpose::pause;
    QString pin_;
    bool showPin_ = false;
    bool validated_ = false;
    // Its failure is worded in the language shown when read.
    ui::Operation operation_{this, [this] { emit changed(); }};
};

}  // namespace murvello
