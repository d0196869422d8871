#pragma once

// The personal home's state: the minute clock, the modes in force, today's
// activity, today's task rows, the running credits and which optional
// section has anything to show. It reads a snapshot of the app-wide holders
// whenever one of them changes and again at every minute tick, so "today"
// and the modes line move on without any other event.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/contracts/block_hit_repository.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/gamification_service.h"
#include "core/gamification/task_models.h"
#include "core/rule_set/rule_set_document.h"
#include "features/home/home_activity.h"
#include "ui/value_rows_model.h"

namespace murvello {

class AppliedDocumentHolder;
class CreditCountdownHolder;
class FolegoLedgerModel;
class RecentBlockHitsController;
class TasksPort;
class TasksTodayHolder;
template <typename T>
class DerivedValue;

// What the home reads from the app-wide holders at one moment.
struct HomeInputs {
    std::optional<RuleSetDocument> document;
    // None while the source has not answered yet.
    std::optional<std::vector<BlockHitEvent>> hits;
    std::optional<std::vector<GameEvent>> ledger;
    std::vector<CreditCountdown> countdowns;
    std::optional<TasksToday> today;
    EconomyMode economy = EconomyMode::off;
};

// The activity list, none while a source is still loading.
std::optional<std::vector<HomeActivityEntry>> homeActivity(const HomeInputs& inputs, const QDateTime& now,
                                                           const QTimeZone& zone);
bool homeShowsTasks(const HomeInputs& inputs);
bool homeShowsNow(const HomeInputs& inputs);

// Emits the clock's time once a minute from the moment it starts.
class HomeMinuteClock : public QObject {
    Q_OBJECT

public:
    explicit HomeMinuteClock(GamificationEnvironment environment, QObject* parent = nullptr);

    // The last tick's time, or the clock's time before the first tick.
    QDateTime now() const;
    bool running() const { return timer_ != nullptr; }

signals:
    void ticked();

private:
    void arm();

    GamificationEnvironment env_;
    std::optional<QDateTime> last_;
    std::shared_ptr<void> timer_;
};

class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString modesLine READ modesLine NOTIFY changed)
    Q_PROPERTY(bool showTasks READ showTasks NOTIFY changed)
    Q_PROPERTY(QString tasksCount READ tasksCount NOTIFY changed)
    // Row models updated row by row (keyed by task, by credit rule, by place):
    // a row that stays keeps its delegate, and the keyboard's focus with it.
    Q_PROPERTY(murvello::ValueRowsModel* taskRows READ taskRows CONSTANT)
    Q_PROPERTY(bool showNow READ showNow NOTIFY changed)
    Q_PROPERTY(murvello::ValueRowsModel* nowRows READ nowRows CONSTANT)
    Q_PROPERTY(bool showActivity READ showActivity NOTIFY changed)
    Q_PROPERTY(murvello::ValueRowsModel* activityRows READ activityRows CONSTANT)

public:
    // The app-wide holders the home reads its snapshot from.
    struct Parts {
        std::shared_ptr<AppliedDocumentHolder> applied;
        std::shared_ptr<RecentBlockHitsController> hits;
        std::shared_ptr<FolegoLedgerModel> ledger;
        std::shared_ptr<CreditCountdownHolder> countdowns;
        std::shared_ptr<TasksTodayHolder> today;
        std::shared_ptr<DerivedValue<EconomyMode>> economy;
        GamificationEnvironment environment;
    };

    // `read` takes the snapshot; whoever builds the view model calls
    // refresh() when a source changes.
    HomeViewModel(std::function<HomeInputs()> read, GamificationEnvironment environment,
                  TasksPort* tasks = nullptr, QObject* parent = nullptr);
    // Over the app-wide holders, read again whenever one of them changes.
    HomeViewModel(const Parts& parts, TasksPort* tasks, QObject* parent = nullptr);

    const HomeInputs& inputs() const { return inputs_; }
    QDateTime now() const { return clock_->now(); }
    HomeMinuteClock* minuteClock() const { return clock_; }

    QString modesLine() const;
    bool showTasks() const { return homeShowsTasks(inputs_); }
    QString tasksCount() const;
    ValueRowsModel* taskRows() const { return taskRows_; }
    bool showNow() const { return homeShowsNow(inputs_); }
    ValueRowsModel* nowRows() const { return nowRows_; }
    bool showActivity() const { return activity_ && !activity_->empty(); }
    ValueRowsModel* activityRows() const { return activityRows_; }

    // Reads the sources again.
    Q_INVOKABLE void refresh();
    // A done task repeats what it earned today; a pending one is completed.
    Q_INVOKABLE void tapTask(const QString& taskId);
    QCoro::Task<void> tapTaskAsync(QString taskId);

signals:
    void changed();
    // A plain snack bar.
    void message(const QString& text);

private:
    void fillRows();
    QVariantList taskValues() const;
    QVariantList nowValues() const;
    QVariantList activityValues() const;

    std::function<HomeInputs()> read_;
    GamificationEnvironment env_;
    TasksPort* tasks_;
    HomeMinuteClock* clock_;
    HomeInputs inputs_;
    std::optional<std::vector<HomeActivityEntry>> activity_;
    ValueRowsModel* taskRows_;
    ValueRowsModel* nowRows_;
    ValueRowsModel* activityRows_;
};

}  // namespace murvello
