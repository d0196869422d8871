#pragma once

// The guardian's Home tab: the selected child device with its presence and
// protection, the Today | 7 days switch, the screen time with its change, the
// chart and apps ranking, and the latest activity with the usage peak. The
// two backend reads are kept per device and period; switching either starts
// new reads, and a retry or refresh repeats only the read it concerns.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "core/contracts/supervision_values.h"
#include "features/guardian/guardian_collection.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_port.h"
#include "ui/value_rows_model.h"
#include "features/presentation/read_failure.h"

namespace murvello::guardian {

// The header of a guardian tab: the selected child and device, the children
// pill and the device picker's rows.
class GuardianDeviceHeaderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool hasDevice READ hasDevice NOTIFY changed)
    Q_PROPERTY(QString childName READ childName NOTIFY changed)
    Q_PROPERTY(QString avatarLetter READ letter NOTIFY changed)
    Q_PROPERTY(bool online READ online NOTIFY changed)
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY changed)
    Q_PROPERTY(bool presenceCaution READ presenceCaution NOTIFY changed)
    Q_PROPERTY(QString childrenText READ childrenText NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    // {id, childName, letter, online, modelLine, presence, presenceTone} per device.
    Q_PROPERTY(murvello::ValueRowsModel* pickerRows READ pickerRows CONSTANT)

public:
    explicit GuardianDeviceHeaderModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);
    bool hasDevice() const { return selected().has_value(); }
    QString childName() const;
    QString letter() const;
    bool online() const;
    QString deviceLine() const;
    bool presenceCaution() const;
    QString childrenText() const;
    bool pickerEnabled() const;
    ValueRowsModel* pickerRows() const { return pickerRows_; }

    Q_INVOKABLE void select(const QString& deviceId);

signals:
    void changed();

private:
    std::optional<GuardianDevice> selected() const;
    GuardianPresence presence() const;
    QVariantList pickerValues() const;

    QPointer<GuardianPort> port_;
    ValueRowsModel* pickerRows_;
};

class GuardianHomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    // Three concerns, each with its signal: the device and period shown
    // (changed), the screen-time read (usageChanged) and the activity read
    // (activityChanged). A change of device, period or language is all three.
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(QString protectionNote READ protectionNote NOTIFY changed)
    Q_PROPERTY(int periodIndex READ periodIndex NOTIFY changed)
    Q_PROPERTY(bool signInCard READ signInCard NOTIFY changed)
    Q_PROPERTY(bool contentLoading READ contentLoading NOTIFY changed)
    Q_PROPERTY(QString totalKicker READ totalKicker NOTIFY usageChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY usageChanged)
    Q_PROPERTY(bool deltaVisible READ deltaVisible NOTIFY usageChanged)
    Q_PROPERTY(QString deltaText READ deltaText NOTIFY usageChanged)
    Q_PROPERTY(QString deltaTone READ deltaTone NOTIFY usageChanged)
    Q_PROPERTY(int deltaTrend READ deltaTrend NOTIFY usageChanged)
    Q_PROPERTY(UsageState usageState READ usageState NOTIFY usageChanged)
    Q_PROPERTY(murvello::ReadFailure::Kind usageFailure READ usageFailure NOTIFY usageChanged)
    Q_PROPERTY(QString collectionTitle READ collectionTitle NOTIFY changed)
    Q_PROPERTY(QString collectionBody READ collectionBody NOTIFY changed)
    Q_PROPERTY(QString collectionTone READ collectionTone NOTIFY changed)
    Q_PROPERTY(QString noDataBody READ noDataBody NOTIFY changed)
    Q_PROPERTY(QVariantList bars READ bars NOTIFY usageChanged)
    Q_PROPERTY(double ceiling READ ceiling NOTIFY usageChanged)
    Q_PROPERTY(QString ceilingLabel READ ceilingLabel NOTIFY usageChanged)
    Q_PROPERTY(QVariantList ticks READ ticks NOTIFY usageChanged)
    Q_PROPERTY(QString chartLabel READ chartLabel NOTIFY usageChanged)
    Q_PROPERTY(QString appsPeriod READ appsPeriod NOTIFY changed)
    // {label, package, category, share, time, opens, others} per app.
    Q_PROPERTY(murvello::ValueRowsModel* appRows READ appRows CONSTANT)
    Q_PROPERTY(QString noAppsText READ noAppsText NOTIFY changed)
    Q_PROPERTY(bool activityVisible READ activityVisible NOTIFY usageChanged)
    Q_PROPERTY(ActivityState activityState READ activityState NOTIFY activityChanged)
    Q_PROPERTY(murvello::ReadFailure::Kind activityFailure READ activityFailure NOTIFY activityChanged)
    // {time, title, meta, tone} per activity, the usage peak among them.
    Q_PROPERTY(murvello::ValueRowsModel* activityRows READ activityRows CONSTANT)
    Q_PROPERTY(QString noActivityText READ noActivityText NOTIFY changed)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed)

public:
    // QML reads a class's enum members unscoped, so members are unique across
    // the three.
    enum class State { Loading, Failed, Empty, Device };
    Q_ENUM(State)
    // Collection: usage collection is not on for the device yet.
    enum class UsageState { UsageLoading, UsageFailure, UsageNoData, UsageChart, UsageCollection };
    Q_ENUM(UsageState)
    enum class ActivityState { ActivityLoading, ActivityFailure, ActivityList, ActivityEmpty };
    Q_ENUM(ActivityState)

    explicit GuardianHomeViewModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);

    State state() const;
    QString protectionNote() const;
    int periodIndex() const;
    bool signInCard() const;
    bool contentLoading() const;
    QString totalKicker() const;
    QString totalText() const;
    bool deltaVisible() const;
    QString deltaText() const;
    QString deltaTone() const;
    int deltaTrend() const;
    UsageState usageState() const;
    ReadFailure::Kind usageFailure() const;
    QString collectionTitle() const;
    QString collectionBody() const;
    QString collectionTone() const;
    QString noDataBody() const;
    QVariantList bars() const;
    double ceiling() const;
    QString ceilingLabel() const;
    QVariantList ticks() const;
    QString chartLabel() const;
    QString appsPeriod() const;
    ValueRowsModel* appRows() const { return apps_; }
    QString noAppsText() const;
    bool activityVisible() const;
    ActivityState activityState() const;
    ReadFailure::Kind activityFailure() const;
    ValueRowsModel* activityRows() const { return activityRows_; }
    QString noActivityText() const;
    QString footnote() const;

    Q_INVOKABLE void setPeriod(int index);
    Q_INVOKABLE void retryUsage();
    Q_INVOKABLE void retryActivity();
    // The family's devices could not be read: listen to them anew.
    Q_INVOKABLE void retryDevices();
    // Pull to refresh: both reads of the current device and period again.
    Q_INVOKABLE void refresh();

signals:
    void changed();
    void usageChanged();
    // The activity rows hold the usage peak: a new usage read changes them too.
    void activityChanged();

private:
    void rebind();
    void changedAll();
    QVariantList appValues() const;
    QVariantList activityValues() const;
    std::optional<GuardianDevice> device() const;
    SupervisionPeriod period() const;
    GuardianCollectionState collectionState() const;
    // The summary the totals use: a value with a coverage start.
    std::optional<UsageSummary> totalsSummary() const;
    bool collecting() const { return collectionState() == GuardianCollectionState::collecting; }

    QPointer<GuardianPort> port_;
    QString boundDevice_;
    std::optional<SupervisionPeriod> boundPeriod_;
    std::shared_ptr<AsyncValue<UsageSummary>> usage_;
    std::shared_ptr<AsyncValue<ActivityFeed>> activity_;
    GuardianAssignmentWatch collection_;
    ValueRowsModel* apps_;
    ValueRowsModel* activityRows_;
};

QString toneName(ui::StatusTone tone);
// What a GuardianDeviceRow binds for one child device: id, childName, letter,
// online, modelLine, presence and presenceTone.
QVariantMap guardianDeviceRowOf(const GuardianDevice& device, const QDateTime& now);

}  // namespace murvello::guardian
