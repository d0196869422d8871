#pragma once

// The sheet where Breath is traded for a temporary unblock of one target:
// 5, 10 or 15 minutes, then the trade through the spend controller. Also the
// spend button beside a blocked row and the pill of a running credit.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/rule_set/rule_set_document.h"
#include "ui/value_rows_model.h"
#include "features/protection/protection_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class SpendSheetViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QVariantMap target READ targetMap WRITE setTargetMap NOTIFY changed)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    Q_PROPERTY(QString scopeNote READ scopeNote NOTIFY changed)
    Q_PROPERTY(int balance READ balance NOTIFY changed)
    Q_PROPERTY(QString balanceText READ balanceText NOTIFY changed)
    Q_PROPERTY(QString balanceLine READ balanceLine NOTIFY changed)
    // Each: minutes, selected, enabled, spoken; keyed by the minutes.
    Q_PROPERTY(murvello::ValueRowsModel* tiles READ tiles CONSTANT)
    Q_PROPERTY(int selected READ selected NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyBody READ emptyBody NOTIFY changed)
    Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)

public:
    explicit SpendSheetViewModel(QObject* parent = nullptr);

    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);
    QVariantMap targetMap() const { return targetMap_; }
    void setTargetMap(const QVariantMap& target);
    QString label() const { return label_; }
    void setLabel(const QString& label);

    QString title() const;
    QString sentence() const;
    QString scopeNote() const;
    int balance() const;
    QString balanceText() const;
    QString balanceLine() const;
    ValueRowsModel* tiles() const { return tiles_; }
    int selected() const { return selected_; }
    QString confirmLabel() const;
    bool confirmEnabled() const { return !busy() && balance() >= selected_; }
    bool busy() const { return operation_.busy(); }
    QString emptyTitle() const;
    QString emptyBody() const;
    QString cancelLabel() const;

    Q_INVOKABLE void select(int minutes);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();

    QCoro::Task<void> confirmAsync();

signals:
    void changed();
    void message(const QString& text);
    // Minutes granted, or 0 when closed without a trade.
    void finished(int minutes);

protected:
    // Each opening starts at 5 minutes.
    void resetForOpening() override;

private:
    void updateTiles();

    QPointer<ProtectionPort> port_;
    QVariantMap targetMap_;
    std::optional<RuleTarget> target_;
    QString label_;
    int selected_ = 5;
    ui::Operation operation_{this, [this] { emit changed(); }};
    ValueRowsModel* tiles_;
};

// The small "Unlock with Breath" button beside a blocked rule of this
// device's own set.
class SpendButtonModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QVariantMap rule READ rule WRITE setRule NOTIFY changed)
    // The row's rule set: empty id and platform for this device's own.
    Q_PROPERTY(QString ruleSetId READ ruleSetId WRITE setRuleSetId NOTIFY changed)
    Q_PROPERTY(QString devicePlatform READ devicePlatform WRITE setDevicePlatform NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QVariantMap target READ target NOTIFY changed)
    Q_PROPERTY(QString targetLabel READ targetLabel NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    // What a screen reader calls the button: the tooltip and what it unlocks,
    // as rows of one list each carry one.
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY changed)

public:
    explicit SpendButtonModel(QObject* parent = nullptr);
    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);
    QVariantMap rule() const { return rule_; }
    void setRule(const QVariantMap& rule);
    QString ruleSetId() const { return ruleSetId_; }
    void setRuleSetId(const QString& id);
    QString devicePlatform() const { return devicePlatform_; }
    void setDevicePlatform(const QString& platform);

    bool shown() const { return unlockTarget().has_value(); }
    QVariantMap target() const;
    QString targetLabel() const;
    QString tooltip() const;
    QString accessibleName() const;
    // The sheet closed: the snack's text, empty for none.
    Q_INVOKABLE QString unlockedMessage(int minutes) const;

signals:
    void changed();

private:
    std::optional<RuleTarget> unlockTarget() const;

    QPointer<ProtectionPort> port_;
    QVariantMap rule_;
    QString ruleSetId_;
    QString devicePlatform_;
};

// While a credit runs for its target: "open · " and the time left.
class CreditPillModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QVariantMap target READ target WRITE setTarget NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    explicit CreditPillModel(QObject* parent = nullptr);
    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);
    QVariantMap target() const { return target_; }
    void setTarget(const QVariantMap& target);
    bool shown() const { return !text().isEmpty(); }
    QString text() const;

signals:
    void changed();

private:
    QPointer<ProtectionPort> port_;
    QVariantMap target_;
};

}  // namespace murvello
