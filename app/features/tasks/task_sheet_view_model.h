#pragma once

// The task sheet: creates a task, or edits or deletes one. Holds the four
// values being edited, validates the name, hands the values to the port and
// maps each refusal to its message, under the name or in the caution card.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "features/tasks/tasks_port.h"

namespace murvello {

class TaskSheetViewModel : public QObject {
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
    Q_PROPERTY(QVariantList icons READ icons NOTIFY changed)
    Q_PROPERTY(QVariantList repeats READ repeats NOTIFY changed)
    Q_PROPERTY(QVariantList rewards READ rewards NOTIFY changed)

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
    QString sheetError() const { return sheetError_; }
    bool busy() const { return busy_; }
    // A name that is not only white space, and nothing running.
    bool canSave() const { return !name_.trimmed().isEmpty() && !busy_; }
    QVariantList icons() const;
    QVariantList repeats() const;
    QVariantList rewards() const;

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

private:

    QPointer<TasksPort> port_;
    std::optional<PersonalTask> task_;
    QString name_;
    int iconIndex_ = 0;
    int repeatIndex_ = 0;
    std::int64_t reward_ = 5;
    QString nameError_;
    QString sheetError_;
    bool busy_ = false;
};

}  // namespace murvello
