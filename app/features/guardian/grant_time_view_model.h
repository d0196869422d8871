#pragma once

// The grant-time sheet: a child device's grantable targets (what its parental
// sets block or limit, read from the local database), the minute choices and
// the `grant_time` command sent through the family repository.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>

#include "core/rule_set/rule_set_document.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_port.h"
#include "ui/value_rows_model.h"
#include "ui/sheet_view_model.h"

namespace murvello {
class AppDatabase;
}

namespace murvello::guardian {

// The device's grantable targets as the local database holds them now.
QCoro::Task<QList<RuleTarget>> blockedTargetsOf(std::shared_ptr<AppDatabase> database, QString deviceId);

class GrantTimeViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
    // {minutes, label, selected}
    Q_PROPERTY(murvello::ValueRowsModel* options READ options CONSTANT)
    Q_PROPERTY(int minutes READ minutes NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(TargetsState targetsState READ targetsState NOTIFY changed)
    // {label, kind (a TargetKind), selected}
    Q_PROPERTY(murvello::ValueRowsModel* rows READ rows CONSTANT)

public:
    // QML reads a class's enum members unscoped: each enum's members carry its name.
    enum class TargetsState { TargetsLoading, TargetsFailure, TargetsEmpty, TargetsList };
    Q_ENUM(TargetsState)
    enum class TargetKind { TargetApp, TargetSite, TargetCategory };
    Q_ENUM(TargetKind)

    explicit GrantTimeViewModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);
    QString deviceId() const { return deviceId_; }
    ValueRowsModel* options() const { return optionRows_; }
    int minutes() const { return minutes_; }
    bool busy() const { return operation_.busy(); }
    QString errorText() const;
    TargetsState targetsState() const;
    ValueRowsModel* rows() const { return targetRows_; }
    QList<RuleTarget> targets() const;

    // Opens for a device, with the target (its JSON text) and the minutes a
    // request asked for; minutes below 1 mean none were asked. A new opening
    // even while the sheet shows: a grant still out for the last device
    // answers nowhere.
    Q_INVOKABLE void open(const QString& deviceId, const QVariant& target, int minutes);
    Q_INVOKABLE void select(int minutes);
    Q_INVOKABLE void release(int row);

    QCoro::Task<void> releaseAsync(int row);

signals:
    void changed();
    // The grant went out: the sheet closes and shows the message.
    void released(const QString& message);

protected:
    void resetForOpening() override;

private:
    void updateLists();

    ValueRowsModel* optionRows_;
    ValueRowsModel* targetRows_;
    QPointer<GuardianPort> port_;
    QString deviceId_;
    std::optional<RuleTarget> requested_;
    QList<int> options_;
    int minutes_ = 15;
    // Its failure is worded in the language shown when read.
    ui::Operation operation_{this, [this] { emit changed(); }};
    std::shared_ptr<AsyncValue<QList<RuleTarget>>> targets_;
};

}  // namespace murvello::guardian
