#pragma once

// The Stats tab: the period and offset chosen, their label, and what the
// report area shows for them.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/state/clock.h"
#include "core/usage/usage_reports.h"
#include "l10n/catalogue.h"

namespace murvello {

class LocalUsageReportHolder;
class UsageRefresh;

// The label key of a window: "today", "yesterday", "thisWeek", "lastWeek",
// "thisMonth", "lastMonth"; none for any other offset.
std::optional<QString> statsPeriodKey(UsagePeriod period, int offset);
// The label of a window: its key's text, else its dates.
QString statsPeriodLabel(const l10n::AppLocalizations& l10n, const UsageReportWindow& window);

// What the screen reads its reports through; the composed app gives one over
// its usage holders.
class UsageReportsAccess : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;
    virtual LocalUsageReportHolder* report(UsagePeriod period, int offset) = 0;
    virtual void refresh() = 0;
    virtual QDateTime now() const = 0;
    virtual QTimeZone zone() const = 0;
};

// Over the app's usage holders, each reached when the screen asks for it.
class HolderUsageReports : public UsageReportsAccess {
    Q_OBJECT

public:
    struct Parts {
        std::function<std::shared_ptr<LocalUsageReportHolder>(UsagePeriod period, int offset)> report;
        std::function<std::shared_ptr<UsageRefresh>()> refresher;
        std::function<Clock()> clock;
        std::function<QTimeZone()> zone;
    };

    explicit HolderUsageReports(Parts parts, QObject* parent = nullptr);
    LocalUsageReportHolder* report(UsagePeriod period, int offset) override;
    void refresh() override;
    QDateTime now() const override;
    QTimeZone zone() const override;

private:
    Parts parts_;
};

class StatsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::UsageReportsAccess* reports READ reports WRITE setReports NOTIFY changed)
    Q_PROPERTY(int period READ period NOTIFY changed)
    Q_PROPERTY(int offset READ offset NOTIFY changed)
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool showControls READ showControls NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)

public:
    enum class State { Loading, Failed, Unsupported, PermissionMissing, Report };
    Q_ENUM(State)

    explicit StatsViewModel(QObject* parent = nullptr);

    UsageReportsAccess* reports() const { return reports_; }
    void setReports(UsageReportsAccess* reports);
    int period() const { return static_cast<int>(period_); }
    int offset() const { return offset_; }
    State state() const;
    bool showControls() const;
    QString label() const;
    bool nextEnabled() const { return offset_ < 0; }

    Q_INVOKABLE void selectPeriod(int index);
    Q_INVOKABLE void next();
    Q_INVOKABLE void retry();

signals:
    void changed();

private:
    void watch();

    QPointer<UsageReportsAccess> reports_;
    UsagePeriod period_ = UsagePeriod::day;
    int offset_ = 0;
    QPointer<LocalUsageReportHolder> holder_;
    QMetaObject::Connection connection_;
};

}  // namespace murvello
