#pragma once

// The sheet about one app of a subject's rule set: blocked all day or not, its
// daily limit (only for sets written for Android and apps not blocked all
// day), and how long it was used today. Each change is saved at once and the
// outcome shows in a line at the bottom until the next change.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_services.h"
#include "ui/value_rows_model.h"
#include "ui/sheet_view_model.h"

namespace murvello {

// None, 15 to 180 minutes, and the stored limit at the end when it is none of those.
std::vector<std::optional<qint64>> limitOptions(std::optional<qint64> current);

class AppSheetViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(murvello::BlockingSubjectRef* subject READ subject WRITE setSubject NOTIFY bound)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY bound)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY bound)
    // Seconds of use today; negative: not measured.
    Q_PROPERTY(qint64 secondsToday READ secondsToday WRITE setSecondsToday NOTIFY bound)
    Q_PROPERTY(QString categoryLabel READ categoryLabel WRITE setCategoryKey NOTIFY bound)
    Q_PROPERTY(bool blocked READ blocked NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY changed)
    Q_PROPERTY(bool limitsEnabled READ limitsEnabled NOTIFY changed)
    // {label, selected}, keyed by the minutes ("none": no limit).
    Q_PROPERTY(murvello::ValueRowsModel* limitPills READ limitPills CONSTANT)
    Q_PROPERTY(QString limitNote READ limitNote NOTIFY changed)
    Q_PROPERTY(QString usedToday READ usedToday NOTIFY changed)
    Q_PROPERTY(QString savedLine READ savedLine NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString usageNote READ usageNote NOTIFY bound)

public:
    explicit AppSheetViewModel(QObject* parent = nullptr);

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    BlockingSubjectRef* subject() const { return subject_; }
    void setSubject(BlockingSubjectRef* subject);
    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier);
    QString label() const { return label_; }
    void setLabel(const QString& label);
    qint64 secondsToday() const { return secondsToday_.value_or(-1); }
    void setSecondsToday(qint64 seconds);
    QString categoryLabel() const;
    void setCategoryKey(const QString& key);

    bool blocked() const;
    bool switchEnabled() const;
    QString switchLabel() const;
    bool limitsEnabled() const;
    ValueRowsModel* limitPills() const { return limitPills_; }
    QString limitNote() const;
    QString usedToday() const;
    QString savedLine() const;
    bool failed() const { return failed_; }
    QString usageNote() const;

    Q_INVOKABLE void setBlocked(bool blocked);
    Q_INVOKABLE void chooseLimit(int index);

    QCoro::Task<void> setBlockedAsync(bool blocked);
    QCoro::Task<void> chooseLimitAsync(int index);

signals:
    void bound();
    void changed();

protected:
    // Both lines go when the sheet opens again.
    void resetForOpening() override;

private:
    void bind();
    QCoro::Task<void> record(EditAction action);
    const Rule* rule() const;
    std::optional<qint64> currentLimit() const;
    RulePlatform platform() const;
    void updatePills();

    QPointer<BlockingServices> services_;
    QPointer<BlockingSubjectRef> subject_;
    QString identifier_;
    QString label_;
    std::optional<qint64> secondsToday_;
    QString categoryKey_;
    std::shared_ptr<RuleSetController> controller_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    KeyedRules rules_;
    bool saved_ = false;
    bool failed_ = false;
    ValueRowsModel* limitPills_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace murvello
