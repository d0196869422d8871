#pragma once

// The editable weekly schedule of a rule or a mode, and the editor of one
// rule's schedule. The form never changes a draft: each change makes a new one
// that its owner keeps.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>
#include <vector>

#include "features/blocking/blocking_services.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {

class RuleSetController;

struct ScheduleDraft {
    bool scheduled = false;
    std::set<Weekday> days;
    std::vector<ScheduleWindow> windows;
    QString tz;

    static ScheduleDraft of(const std::optional<Schedule>& schedule, const QString& localZone);
    ScheduleDraft copyWith(std::optional<bool> scheduled, std::optional<std::set<Weekday>> days = std::nullopt,
                           std::optional<std::vector<ScheduleWindow>> windows = std::nullopt) const;
    bool daysValid() const { return !scheduled || !days.empty(); }
    bool windowsValid() const { return !scheduled || !windows.empty(); }
    bool isValid() const { return daysValid() && windowsValid(); }
    std::optional<Schedule> toSchedule() const;
};

// The schedule form over a draft, plus the editor of one rule of a set: the
// rule is found in the set's document each time it changes; the draft is made
// once, the first time the rule is found.
class ScheduleEditorViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::BlockingServices* services READ services WRITE setServices NOTIFY bound)
    Q_PROPERTY(QString ruleId READ ruleId WRITE setRuleId NOTIFY bound)
    // Another device's set (its id and platform name); empty: this device's own.
    Q_PROPERTY(QString ruleSetId READ ruleSetId WRITE setRuleSetId NOTIFY bound)
    Q_PROPERTY(QString devicePlatform READ devicePlatform WRITE setDevicePlatform NOTIFY bound)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString ruleHeader READ ruleHeader NOTIFY changed)
    Q_PROPERTY(int targetKind READ targetKind NOTIFY changed)
    Q_PROPERTY(bool scheduled READ scheduled NOTIFY changed)
    // {label, tooltip, selected}, Monday first, keyed by the day's name.
    Q_PROPERTY(murvello::ValueRowsModel* days READ days CONSTANT)
    // {start, end, startSemantics, endSemantics, crosses, range}, keyed by position.
    Q_PROPERTY(murvello::ValueRowsModel* windows READ windows CONSTANT)
    Q_PROPERTY(bool showDayError READ showDayError NOTIFY changed)
    Q_PROPERTY(bool showWindowError READ showWindowError NOTIFY changed)
    Q_PROPERTY(QString timeZoneText READ timeZoneText NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)

public:
    explicit ScheduleEditorViewModel(QObject* parent = nullptr);

    BlockingServices* services() const { return services_; }
    void setServices(BlockingServices* services);
    QString ruleId() const { return ruleId_; }
    void setRuleId(const QString& ruleId);
    QString ruleSetId() const { return ruleSetId_; }
    void setRuleSetId(const QString& id);
    QString devicePlatform() const { return devicePlatform_; }
    void setDevicePlatform(const QString& platform);

    bool found() const;
    QString ruleHeader() const;
    // 0 app, 1 site, 2 category.
    int targetKind() const;
    bool scheduled() const { return draft_ && draft_->scheduled; }
    ValueRowsModel* days() const { return days_; }
    ValueRowsModel* windows() const { return windows_; }
    bool showDayError() const { return showErrors_ && draft_ && !draft_->daysValid(); }
    bool showWindowError() const { return showErrors_ && draft_ && !draft_->windowsValid(); }
    QString timeZoneText() const;
    bool saving() const { return saving_.busy(); }
    const std::optional<ScheduleDraft>& draft() const { return draft_; }
    // A form without a rule: its owner gives the draft and says when the
    // messages show.
    void setDraft(ScheduleDraft draft) { replace(std::move(draft)); }
    void showErrors() {
        showErrors_ = true;
        emit changed();
    }

    Q_INVOKABLE void setScheduled(bool scheduled);
    Q_INVOKABLE void toggleDay(int index);
    Q_INVOKABLE void addWindow();
    Q_INVOKABLE void removeWindow(int index);
    Q_INVOKABLE void setWindowTime(int index, bool start, int hour, int minute);
    Q_INVOKABLE int windowMinute(int index, bool start) const;
    Q_INVOKABLE void save();

    QCoro::Task<void> saveAsync();

signals:
    void bound();
    void changed();
    // Saved: the screen shows "Schedule saved" and closes.
    void saved(const QString& message);
    // Not saved: the screen shows the message and stays with the draft.
    void failed(const QString& message);

private:
    void bind();
    void refresh();
    RuleSetTarget target() const;
    std::optional<Rule> currentRule() const;
    void replace(ScheduleDraft draft);
    void updateRows();

    QPointer<BlockingServices> services_;
    QString ruleSetId_;
    QString devicePlatform_;
    QString ruleId_;
    std::shared_ptr<RuleSetController> controller_;
    std::optional<ScheduleDraft> draft_;
    bool showErrors_ = false;
    ui::Operation saving_{this, [this] { emit changed(); }};
    ValueRowsModel* days_;
    ValueRowsModel* windows_;
    QMetaObject::Connection connection_;
};

}  // namespace murvello
