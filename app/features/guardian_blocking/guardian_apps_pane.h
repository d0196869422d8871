#pragma once

// The Apps tab of an Android child's parental set: the apps the child's device
// reported with today's usage, a block switch each.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "core/contracts/supervision_values.h"
#include "features/blocking/blocking_services.h"
#include "ui/value_rows_model.h"
#include "features/guardian/guardian_collection.h"
#include "features/guardian/guardian_port.h"
#include "features/presentation/read_failure.h"

namespace murvello {
class BlockedSummaryHolder;
class RuleSetController;
}  // namespace murvello

namespace murvello::guardian {

// The apps to show: not a system app, or used today, or named by a rule or
// quota of the document; in the backend's order.
QList<AppToday> guardianVisibleApps(const AppsToday& apps, const RuleSetDocument& document);

class GuardianAppsPaneViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY bound)
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject WRITE setSubject NOTIFY bound)
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger WRITE setMessenger NOTIFY bound)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(murvello::ReadFailure::Kind failure READ failure NOTIFY changed)
    Q_PROPERTY(bool collecting READ collecting NOTIFY changed)
    Q_PROPERTY(QString collectionTitle READ collectionTitle NOTIFY changed)
    Q_PROPERTY(QString collectionBody READ collectionBody NOTIFY changed)
    Q_PROPERTY(QString collectionTone READ collectionTone NOTIFY changed)
    Q_PROPERTY(QString noListBody READ noListBody NOTIFY changed)
    Q_PROPERTY(QString nothingBody READ nothingBody NOTIFY changed)
    Q_PROPERTY(QString kicker READ kicker NOTIFY changed)
    Q_PROPERTY(QString listNote READ listNote NOTIFY changed)
    // {identifier, label, blocked, details, secondsToday (-1: none), category}, keyed by the package.
    Q_PROPERTY(murvello::ValueRowsModel* rows READ rows CONSTANT)

public:
    // NoList: the device reported no apps; Nothing: none is left by the search.
    enum class State { Loading, Failed, NoList, Nothing, List };
    Q_ENUM(State)

    explicit GuardianAppsPaneViewModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);
    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    BlockingSubjectRef* subject() const { return subject_; }
    void setSubject(BlockingSubjectRef* subject);
    SnackMessenger* messenger() const { return messenger_; }
    void setMessenger(SnackMessenger* messenger) { messenger_ = messenger; }

    State state() const;
    ReadFailure::Kind failure() const;
    bool collecting() const;
    QString collectionTitle() const;
    QString collectionBody() const;
    QString collectionTone() const;
    QString noListBody() const;
    QString nothingBody() const;
    QString kicker() const;
    QString listNote() const;
    ValueRowsModel* rows() const { return rows_; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void setBlocked(const QString& package, const QString& label, bool blocked);

signals:
    void bound();
    void changed();

private:
    void bind();
    void refresh();
    QString childName() const;
    CollectionNoticeTexts collectionNotice() const;

    QPointer<GuardianPort> port_;
    QPointer<BlockingServices> services_;
    QPointer<BlockingSubjectRef> subject_;
    QPointer<SnackMessenger> messenger_;
    std::shared_ptr<AsyncValue<AppsToday>> apps_;
    std::shared_ptr<RuleSetController> controller_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    ValueRowsModel* rows_;
    int visibleCount_ = 0;
    int blockedCount_ = 0;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello::guardian
