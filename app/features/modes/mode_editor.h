#pragma once

// The mode editor of one subject's rule set: name, weekly schedule and the
// apps the mode blocks, saved in one step; or the mode's deletion. The fields
// are filled once from the first document and never overwritten afterwards.
// Apps are typed (executable names); the guardian's editors derive from this
// class and override the editing platform and the default time zone.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "features/blocking/blocking_editor_base.h"
#include "features/blocking/blocking_schedule.h"
#include "features/blocking/blocking_services.h"
#include "features/modes/modes_logic.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"
#include "features/presentation/read_failure.h"

namespace murvello {

class BlockingAppsHolder;
class RuleSetController;

class ModeEditorViewModel : public BlockingEditorBase {
    Q_OBJECT
    QML_ELEMENT
    // Empty for a new mode.
    Q_PROPERTY(QString modeId READ modeId WRITE setModeId NOTIFY bound)
    Q_PROPERTY(QString title READ title NOTIFY bound)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // Why the set failed to load.
    Q_PROPERTY(FailureKind failureKind READ failureKind NOTIFY changed)
    Q_PROPERTY(bool missing READ missing NOTIFY changed)
    Q_PROPERTY(bool isNew READ isNew NOTIFY bound)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(murvello::ScheduleEditorViewModel* schedule READ schedule CONSTANT)
    // One chip per selected app: key, identifier and the remove tooltip.
    Q_PROPERTY(murvello::ValueRowsModel* chips READ chips CONSTANT)
    // Android: the apps are ticked in the subject's list instead of typed.
    Q_PROPERTY(bool listsApps READ listsApps NOTIFY bound)
    Q_PROPERTY(AppsState appsState READ appsState NOTIFY changed)
    // {identifier, label, selected} per row of the list.
    Q_PROPERTY(murvello::ValueRowsModel* appOptions READ appOptions CONSTANT)
    // The device has sent no list yet: the note's body; "" otherwise.
    Q_PROPERTY(QString appsNotArrived READ appsNotArrived NOTIFY changed)
    // The list has no row: what the editor says instead; "" otherwise.
    Q_PROPERTY(QString noAppsText READ noAppsText NOTIFY changed)
    // A failed list: NoFailure for the kit's block, else the guardian's notice kind.
    Q_PROPERTY(murvello::ReadFailure::Kind appsFailureKind READ appsFailureKind NOTIFY changed)
    Q_PROPERTY(QString typedAppsNote READ typedAppsNote NOTIFY bound)
    Q_PROPERTY(QString modesNote READ modesNote NOTIFY bound)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    // QML reads a class's enum members unscoped: each enum's members carry its name.
    // FailureStorage: the set is this device's own, read from its data.
    enum class FailureKind { FailureOther, FailureStorage };
    Q_ENUM(FailureKind)
    enum class AppsState { AppsLoading, AppsFailed, AppsList };
    Q_ENUM(AppsState)

    explicit ModeEditorViewModel(QObject* parent = nullptr);

    QString modeId() const { return modeId_; }
    void setModeId(const QString& modeId);

    static QString titleFor(const std::optional<QString>& modeId);
    QString title() const { return titleFor(modeIdValue()); }
    bool loading() const;
    bool failed() const;
    FailureKind failureKind() const;
    bool missing() const;
    bool isNew() const { return modeId_.isEmpty(); }
    QString name() const { return name_; }
    QString nameError() const;
    ScheduleEditorViewModel* schedule() const { return schedule_; }
    ValueRowsModel* chips() const { return chips_; }
    bool listsApps() const { return editingPlatform() == RulePlatform::android; }
    AppsState appsState() const;
    ValueRowsModel* appOptions() const { return appOptions_; }
    QString appsNotArrived() const;
    QString noAppsText() const;
    ReadFailure::Kind appsFailureKind() const;
    QString typedAppsNote() const;
    QString modesNote() const;
    QString deleteTitle() const;
    bool busy() const { return closing_ || operation_.busy(); }
    const ModeAppSelection& selection() const { return selection_; }

    Q_INVOKABLE void setName(const QString& name);
    // "Add app" or the field's submit; true when the field empties.
    Q_INVOKABLE bool includeTyped(const QString& text);
    Q_INVOKABLE void removeApp(const QString& key);
    // Ticks or unticks an app of the list.
    Q_INVOKABLE void toggleApp(const QString& identifier, const QString& label);
    // Reads the subject's app list again after a failure.
    Q_INVOKABLE void retryApps();
    // The typed text not yet added is included first.
    Q_INVOKABLE void save(const QString& typed);
    // After the person confirmed.
    Q_INVOKABLE void deleteMode();
    // "Try again" after a failed load: reads the rule set again.
    Q_INVOKABLE void retry();

    QCoro::Task<bool> saveAsync(QString typed);
    QCoro::Task<bool> deleteAsync();

signals:
    void changed();
    void fieldCleared();
    // Saved or deleted: the screen closes.
    void closeRequested();

protected:
    // Hooks of the guardian's editors.
    virtual RulePlatform editingPlatform() const;
    virtual QString defaultTimeZone() const;

private:
    void close();
    void bind() override;
    void refresh();
    void fill(const RuleSetDocument& document);
    std::optional<QString> modeIdValue() const;
    void report(const QString& text);
    std::vector<ValueRow> chipRows() const;
    std::vector<ValueRow> appOptionRows() const;

    QString modeId_;
    std::shared_ptr<RuleSetController> controller_;
    ScheduleEditorViewModel* schedule_;
    bool initialised_ = false;
    bool tried_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
    // Set once a save or delete went through: the editor is closing.
    bool closing_ = false;
    QString name_;
    ModeAppSelection selection_;
    QMetaObject::Connection connection_;
    std::shared_ptr<BlockingAppsHolder> apps_;
    QMetaObject::Connection appsConnection_;
    ValueRowsModel* chips_;
    ValueRowsModel* appOptions_;
};

}  // namespace murvello
