#pragma once

// The task sheet: creates a task, or edits or deletes one. Holds the four
// values being edited, validates the name, hands the values to the port and
// maps each refusal to its message, under the name or in the caution card.

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "features/tasks/tasks_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

// One row of choices of the sheet (its icons, repeat rules or rewards), with
// the chosen one marked.
class TaskChoicesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Choice {
        QString glyph;
        QString label;
        QString semantics;
        int value = 0;
    };
    enum Role { GlyphRole = Qt::UserRole + 1, LabelRole, SemanticsRole, ValueRole, SelectedRole };

    // `choices` gives the rows in the current language.
    explicit TaskChoicesModel(std::function<std::vector<Choice>()> choices, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // -1: none is chosen.
    int selected() const { return selected_; }
    void setSelected(int row);

private:
    std::function<std::vector<Choice>()> choicesOf_;
    std::vector<Choice> choices_;
    int selected_ = -1;
};

class TaskSheetViewModel : public ui::SheetViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::TasksPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(int iconIndex READ iconIndex WRITE setIconIndex NOTIFY changed)
    Q_PROPERTY(int repeatIndex READ repeatIndex WRITE setRepeatIndex NOTIFY changed)
    Q_PROPERTY(int reward READ reward WRITE setReward NOTIFY changed)
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    Q_PROPERTY(QString sheetError READ sheetError NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(murvello::TaskChoicesModel* icons READ icons CONSTANT)
    Q_PROPERTY(murvello::TaskChoicesModel* repeats READ repeats CONSTANT)
    Q_PROPERTY(murvello::TaskChoicesModel* rewards READ rewards CONSTANT)

public:
    explicit TaskSheetViewModel(QObject* parent = nullptr);

    TasksPort* port() const { return port_; }
    void setPort(TasksPort* port);

    // A new task: empty name, book icon, every day, 5 minutes.
    Q_INVOKABLE void beginNew();
    // An existing task of today's list; false when it is not there.
    Q_INVOKABLE bool beginEdit(const QString& taskId);
    void beginEdit(const PersonalTask& task);

    bool editing() const { return task_.has_value(); }
    QString title() const;
    QString saveLabel() const;
    QString name() const { return name_; }
    void setName(const QString& name);
    int iconIndex() const { return iconIndex_; }
    void setIconIndex(int index);
    // -1 when the task's rule is none of the choices.
    int repeatIndex() const { return repeatIndex_; }
    void setRepeatIndex(int index);
    int reward() const { return static_cast<int>(reward_); }
    void setReward(int minutes);
    QString nameError() const { return nameError_; }
    QString sheetError() const { return operation_.error(); }
    bool busy() const { return operation_.busy(); }
    // A name that is not only white space, and nothing running.
    bool canSave() const { return !name_.trimmed().isEmpty() && !busy(); }
    TaskChoicesModel* icons() const { return icons_; }
    TaskChoicesModel* repeats() const { return repeats_; }
    TaskChoicesModel* rewards() const { return rewards_; }

    // The name field's validator: the message of a name problem, empty for none.
    Q_INVOKABLE QString validateName(const QString& text) const;
    // Run by the name field on losing focus: shows the validator's message.
    Q_INVOKABLE void checkName();
    Q_INVOKABLE void save();
    // After the delete confirmation.
    Q_INVOKABLE void remove();

    QCoro::Task<void> saveAsync();
    QCoro::Task<void> removeAsync();

signals:
    void changed();
    // The sheet closes with this result (true after a save or a delete).
    void closeRequested(bool result);

protected:
    void resetForOpening() override;

private:
    // The values were set afresh: a new opening (a save or a delete still
    // running for an earlier one no longer lands here), the choices follow.
    void began();
    void markChoices();

    QPointer<TasksPort> port_;
    std::optional<PersonalTask> task_;
    QString name_;
    int iconIndex_ = 0;
    int repeatIndex_ = 0;
    std::int64_t reward_ = 5;
    QString nameError_;
    // The sheet's error is the operation's.
    ui::Operation operation_{this, [this] { emit changed(); }};
    TaskChoicesModel* icons_;
    TaskChoicesModel* repeats_;
    TaskChoicesModel* rewards_;
};

}  // namespace murvello
