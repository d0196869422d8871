#pragma once

// The tasks tab: today's card, the list with its one-tap done action, the
// three suggestions of an empty list, the create tile with the limit of 50,
// and the snack-bar messages of each tap. Everything it shows comes from the
// port and is recomputed whenever the port changes.

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "util/keyed_list_model.h"
#include "features/tasks/tasks_port.h"

namespace murvello {

class TaskRowsModel : public KeyedRows<TaskListEntry> {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        GlyphRole,
        DetailRole,
        DueRole,
        DoneRole,
        SemanticsRole,
        PositionRole,
    };

    using KeyedRows::KeyedRows;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    QList<int> positionRoles() const override { return {PositionRole}; }

    // Updates row by row: rows keep their identity (the task's id).
    void replace(const std::vector<TaskListEntry>& entries) { replaceEntries(entries); }
    // Every text again, in the current language.
    void retranslate() { refreshAll(); }

protected:
    QString keyOf(const TaskListEntry& entry) const override { return entry.task.id; }
};

// The three tasks offered on an empty list, in the current language.
class TaskSuggestionsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Role { NameRole = Qt::UserRole + 1, GlyphRole, DetailRole, SemanticsRole };

    explicit TaskSuggestionsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class TasksViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::TasksPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString balanceLabel READ balanceLabel NOTIFY changed)
    Q_PROPERTY(QString balanceSemantics READ balanceSemantics NOTIFY changed)
    Q_PROPERTY(bool showTodayCard READ showTodayCard NOTIFY changed)
    Q_PROPERTY(QString doneOfDue READ doneOfDue NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString todayLine READ todayLine NOTIFY changed)
    Q_PROPERTY(bool showSuggestions READ showSuggestions NOTIFY changed)
    Q_PROPERTY(murvello::TaskSuggestionsModel* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(murvello::TaskRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)

public:
    explicit TasksViewModel(QObject* parent = nullptr);

    TasksPort* port() const { return port_; }
    void setPort(TasksPort* port);

    bool loading() const;
    bool failed() const;
    QString balanceLabel() const;
    QString balanceSemantics() const;
    bool showTodayCard() const { return !rows_->entries().empty(); }
    int dueCount() const;
    int doneCount() const;
    QString doneOfDue() const;
    double progress() const;
    QString todayLine() const;
    bool showSuggestions() const { return rows_->entries().empty(); }
    TaskSuggestionsModel* suggestions() const { return suggestions_; }
    QString totalText() const;
    TaskRowsModel* rows() const { return rows_; }
    int activeTaskCount() const;
    bool createEnabled() const { return activeTaskCount() < 50; }
    bool limitReached() const { return !createEnabled(); }

    // A tap on a row: repeats what a task done today earned, completes a due
    // task, or says that the task only counts on weekdays.
    Q_INVOKABLE void tapRow(int index);
    // A long press: the sheet opens for the task.
    Q_INVOKABLE void editRow(int index);
    Q_INVOKABLE void createSuggestion(int index);
    Q_INVOKABLE void openCreate();
    Q_INVOKABLE void retry();
    // The hue of the row at a position, from the theme's task hues.
    Q_INVOKABLE QColor hueColor(const QVariantList& taskHues, int position) const;
    Q_INVOKABLE QColor hueSoft(const QVariantList& taskHues, int position) const;

    // The completion of a tap, for tests that await it.
    QCoro::Task<void> tapRowAsync(int index);
    QCoro::Task<void> createSuggestionAsync(int index);

signals:
    void changed();
    // A plain snack bar.
    void message(const QString& text);
    // The task sheet opens for the task (empty id: a new task).
    void openSheet(const QString& taskId);

private:
    void refresh();

    QPointer<TasksPort> port_;
    TaskRowsModel* rows_;
    TaskSuggestionsModel* suggestions_;
};

}  // namespace murvello
