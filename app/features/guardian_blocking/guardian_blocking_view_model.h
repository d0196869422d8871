#pragma once

// View models of the guardian's Blocking tab and of the parental rules screen,
// and the apps tab over this computer's installed apps for a set authored for
// this computer's platform.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "core/state/stream.h"
#include "features/blocking/blocking_services.h"
#include "ui/value_rows_model.h"
#include "features/guardian/guardian_port.h"
#include "features/guardian_blocking/guardian_blocking_logic.h"

namespace murvello {
class RuleSetController;
class BlockedSummaryHolder;
class InstalledAppsHolder;
class AppSearchQuery;
}  // namespace murvello

namespace murvello::guardian {

class GuardianBlockingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY bound)
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    Q_PROPERTY(QString ruleCountText READ ruleCountText NOTIFY changed)
    Q_PROPERTY(QString propagationText READ propagationText NOTIFY changed)
    Q_PROPERTY(QString propagationTone READ propagationTone NOTIFY changed)
    Q_PROPERTY(bool android READ android NOTIFY changed)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject NOTIFY changed)
    // Set by the mode editor's route: the device is the active one with this
    // id (none when empty), not the guardian's selection.
    Q_PROPERTY(bool byRoute READ byRoute WRITE setByRoute NOTIFY bound)
    Q_PROPERTY(QString routeDeviceId READ routeDeviceId WRITE setRouteDeviceId NOTIFY bound)
    // The device detail page of the selected device.
    Q_PROPERTY(QString deviceLocation READ deviceLocation NOTIFY changed)

public:
    // Target: the device's rule set is looked up; Document: that rule set is read.
    enum class State {
        Loading, Failed, NoDevice, TargetLoading, TargetFailed, NoRules, DocumentLoading, DocumentFailed, Editor
    };
    Q_ENUM(State)

    explicit GuardianBlockingViewModel(QObject* parent = nullptr);
    ~GuardianBlockingViewModel() override;

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);
    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);

    bool byRoute() const { return byRoute_; }
    void setByRoute(bool byRoute);
    QString routeDeviceId() const { return routeDeviceId_; }
    void setRouteDeviceId(const QString& id);

    State state() const;
    QString deviceId() const { return device_ ? device_->id() : QString(); }
    QString subtitle() const;
    bool pickerEnabled() const;
    QString ruleCountText() const;
    QString propagationText() const;
    QString propagationTone() const;
    bool android() const { return device_ && device_->device.platform == RulePlatform::android; }
    BlockingSubjectRef* subject() const { return subject_; }
    QString deviceLocation() const;

    // Repeats the failed lookup or reload.
    Q_INVOKABLE void retry();

signals:
    void bound();
    void changed();

private:
    void bind();
    void onSelection();
    void watchDevice();
    void lookUp();
    static QCoro::Task<void> runLookup(QPointer<GuardianBlockingViewModel> self, int generation,
                                       QCoro::Task<std::optional<RuleSetTarget>> lookup);
    void setTarget(std::optional<RuleSetTarget> target);
    void dropTarget();
    std::optional<GuardianPropagation> propagation() const;
    // Reads the backend's version of the target set again: each report of the
    // device is measured against the version served when it arrived.
    void readServedVersion();
    static QCoro::Task<void> runServedRead(QPointer<GuardianBlockingViewModel> self, int generation,
                                           QCoro::Task<std::optional<std::int64_t>> read);

    QPointer<GuardianPort> port_;
    QPointer<BlockingServices> services_;
    bool byRoute_ = false;
    QString routeDeviceId_;
    std::optional<GuardianDevice> device_;
    Subscription assignmentSubscription_;
    std::optional<GuardianParentalAssignment> assignment_;
    bool assignmentFailed_ = false;
    bool lookupRunning_ = false;
    bool lookupFailed_ = false;
    int generation_ = 0;
    std::optional<RuleSetTarget> target_;
    std::shared_ptr<RuleSetController> controller_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    BlockingSubjectRef* subject_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    QList<QMetaObject::Connection> targetConnections_;
    // The target set's version as the backend serves it; none until read, and
    // again after an edit here until the device's next report.
    std::optional<std::int64_t> served_;
    int servedGeneration_ = 0;
    std::optional<std::int64_t> documentVersion_;
};

// The parental rules screen's target and its subject for the sites pane.
class ParentalRulesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY changed)
    Q_PROPERTY(QString ruleSetId READ ruleSetId WRITE setRuleSetId NOTIFY changed)
    // The platform's name as the rule documents spell it, e.g. "windows".
    Q_PROPERTY(QString devicePlatform READ devicePlatform WRITE setDevicePlatform NOTIFY changed)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject NOTIFY changed)
    // The set is written for this computer's platform: its installed apps apply.
    Q_PROPERTY(bool ownPlatform READ ownPlatform NOTIFY changed)

public:
    explicit ParentalRulesViewModel(QObject* parent = nullptr);

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    QString ruleSetId() const { return ruleSetId_; }
    void setRuleSetId(const QString& id);
    QString devicePlatform() const { return platform_; }
    void setDevicePlatform(const QString& platform);
    BlockingSubjectRef* subject() const { return subject_; }
    bool ownPlatform() const;

signals:
    void changed();

private:
    void rebuild();

    QPointer<BlockingServices> services_;
    QString ruleSetId_;
    QString platform_;
    BlockingSubjectRef* subject_ = nullptr;
};

// This computer's installed apps with a block switch each, for one set.
class InstalledAppsTabViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject WRITE setSubject NOTIFY bound)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    // {identifier, label, blocked, ruleId, subtitle}, by label, keyed by the identifier.
    Q_PROPERTY(murvello::ValueRowsModel* rows READ rows CONSTANT)
    // This computer lists no application at all: there is nothing to tick,
    // so the set takes typed identifiers instead.
    Q_PROPERTY(bool listsNone READ listsNone NOTIFY changed)

public:
    // NoMatch: the search leaves no app; Empty: there is none to list.
    enum class State { Loading, Failed, NoMatch, Empty, List };
    Q_ENUM(State)

    explicit InstalledAppsTabViewModel(QObject* parent = nullptr);

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    BlockingSubjectRef* subject() const { return subject_; }
    void setSubject(BlockingSubjectRef* subject);
    State state() const;
    QString query() const;
    ValueRowsModel* rows() const { return rows_; }
    bool listsNone() const;

    // Kept as typed; the filter trims it.
    Q_INVOKABLE void setQuery(const QString& text);
    Q_INVOKABLE void retry();
    // Failures put the previous document back and say nothing.
    Q_INVOKABLE void setBlocked(const QString& identifier, const QString& label, bool blocked);

signals:
    void bound();
    void changed();

private:
    void bind();
    void refresh();
    RuleSetTarget target() const;

    QPointer<BlockingServices> services_;
    QPointer<BlockingSubjectRef> subject_;
    std::shared_ptr<InstalledAppsHolder> installed_;
    std::shared_ptr<AppSearchQuery> query_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    std::shared_ptr<RuleSetController> controller_;
    ValueRowsModel* rows_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello::guardian
