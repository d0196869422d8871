#pragma once

// The state holders of the credit economy that screens read: the live
// balance, the ledger, today's tasks, the task and spend controllers, the
// running credits with their countdowns and the focus session. Texts are
// chosen here, so every decision of a screen can be reached from a test.

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "core/gamification/credit_service.h"
#include "core/gamification/folego_engine.h"
#include "core/gamification/local_day.h"
#include "core/gamification/gamification_dao.h"
#include "core/gamification/gamification_models.h"
#include "core/gamification/gamification_service.h"
#include "core/gamification/task_models.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "util/derived_value.h"
#include "util/keyed_list_model.h"
#include "features/gamification/focus_session_controller.h"
#include "l10n/catalogue.h"

namespace murvello {

class AppliedDocumentHolder;

// --- texts -------------------------------------------------------------------

// The catalogue key of the message a spend refusal shows.
const char* refusalMessageKey(CreditRefusalReason reason);
// The catalogue key of the snack bar a completion shows; none when it shows nothing.
std::optional<const char*> taskOutcomeMessageKey(const TaskOutcome& outcome);
// The title of a ledger row.
QString ledgerTitle(const GameEvent& event, const l10n::AppLocalizations& texts);
// "+5 min" for an earning; "−10 min" (U+2212) for a spend, and for 0.
QString ledgerAmountText(std::int64_t minutes);

// --- balance -----------------------------------------------------------------

// Recomputed on every change of the lots and just after each lot expires
// (expiry + 1 s), never by polling.
class FolegoBalanceHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(int expiringSoon READ expiringSoon NOTIFY changed)
    Q_PROPERTY(QString pillLabel READ pillLabel NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)

public:
    FolegoBalanceHolder(AppDatabase& database, GamificationEnvironment environment = {},
                        QObject* parent = nullptr);

    bool loading() const { return !balance_.has_value(); }
    const std::optional<FolegoBalance>& balance() const { return balance_; }
    int total() const { return balance_ ? static_cast<int>(balance_->total) : 0; }
    int expiringSoon() const { return balance_ ? static_cast<int>(balance_->expiringSoon) : 0; }
    QString pillLabel() const;
    QString accessibleLabel() const;
    // Whether a timer waits for the next expiry.
    bool expiryTimerArmed() const { return timer_ != nullptr; }

signals:
    void changed();

private:
    void publish();

    GamificationEnvironment env_;
    std::vector<LotInput> lots_;
    std::optional<FolegoBalance> balance_;
    std::shared_ptr<void> timer_;
    Subscription subscription_;
};

// --- ledger ------------------------------------------------------------------

// The newest 50 ledger events, newest first, updated row by row.
class FolegoLedgerModel : public KeyedRows<GameEvent> {
    Q_OBJECT
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

public:
    enum Role { TitleRole = Qt::UserRole + 1, AmountRole, PositiveRole, OccurredAtRole, IdRole, WhenRole };

    explicit FolegoLedgerModel(AppDatabase& database, GamificationEnvironment environment = {},
                               QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool empty() const { return entries().empty(); }

    // The times relative to now are read again (the ledger sheet opens later
    // than the events arrived).
    Q_INVOKABLE void refreshTimes();

signals:
    void changed();

protected:
    QString keyOf(const GameEvent& event) const override { return event.id; }

private:
    GamificationEnvironment env_;
    Subscription subscription_;
};

// --- tasks -------------------------------------------------------------------

// The entries of today's list, keyed by task id.
class TaskDaysModel : public KeyedRows<TaskDay> {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        RepeatRole,
        RewardMinutesRole,
        DueRole,
        DoneRole,
        EarnedMinutesRole,
    };

    using KeyedRows::KeyedRows;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void replace(const std::vector<TaskDay>& days) { replaceEntries(days); }

protected:
    QString keyOf(const TaskDay& day) const override { return day.task.id; }
};

// Today's tasks; rolls over within a minute after local midnight.
class TasksTodayHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel* tasks READ taskList CONSTANT)
    Q_PROPERTY(int dueCount READ dueCount NOTIFY changed)
    Q_PROPERTY(int doneCount READ doneCount NOTIFY changed)
    Q_PROPERTY(int earnedMinutes READ earnedMinutes NOTIFY changed)

public:
    TasksTodayHolder(AppDatabase& database, GamificationEnvironment environment = {}, QObject* parent = nullptr);

    bool loading() const { return !today_.has_value(); }
    const std::optional<TasksToday>& today() const { return today_; }
    bool failed() const { return failed_; }
    TaskDaysModel* taskList() const { return taskList_; }
    int dueCount() const { return today_ ? today_->dueCount() : 0; }
    int doneCount() const { return today_ ? today_->doneCount() : 0; }
    int earnedMinutes() const { return today_ ? static_cast<int>(today_->earnedMinutes()) : 0; }

    // Reads both streams again (after a failure); the list shown stays until
    // the new one arrives.
    void reload();

signals:
    void changed();

private:
    void watch();
    void publish();
    void armDayCheck();

    AppDatabase* database_;
    GamificationEnvironment env_;
    TaskDaysModel* taskList_;
    std::optional<std::vector<PersonalTask>> tasks_;
    std::optional<QList<GameEvent>> completions_;
    std::optional<TasksToday> today_;
    QString lastDay_;
    bool failed_ = false;
    std::shared_ptr<void> dayCheck_;
    Subscription taskSubscription_;
    Subscription completionSubscription_;
};

// The active personal tasks in list order (deleted tasks and unreadable rows
// left out), republished on every change of the tasks.
class TasksHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    explicit TasksHolder(AppDatabase& database, QObject* parent = nullptr);

    bool loading() const { return !tasks_.has_value(); }
    bool failed() const { return failed_; }
    // None until the first list arrives.
    const std::optional<std::vector<PersonalTask>>& tasks() const { return tasks_; }
    int count() const { return tasks_ ? static_cast<int>(tasks_->size()) : 0; }

signals:
    void changed();

private:
    std::optional<std::vector<PersonalTask>> tasks_;
    bool failed_ = false;
    Subscription subscription_;
};

class TaskController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    explicit TaskController(std::shared_ptr<GamificationService> service, QObject* parent = nullptr);

    bool loading() const { return loading_; }
    const std::optional<TaskOutcome>& outcome() const { return outcome_; }

    QCoro::Task<TaskOutcome> complete(QString taskId);
    QCoro::Task<TaskSaveResult> create(TaskIcon icon, QString name, TaskRepeat repeat, std::int64_t rewardMinutes);
    QCoro::Task<TaskSaveResult> edit(TaskIcon icon, QString taskId, QString name, TaskRepeat repeat,
                                     std::int64_t rewardMinutes);
    QCoro::Task<void> remove(QString taskId);

    // Completes the task and yields the text its outcome shows in a snack
    // bar, empty when it shows none.
    QCoro::Task<QString> completeAndExplain(QString taskId);

signals:
    void changed();

private:
    std::shared_ptr<GamificationService> service_;
    bool loading_ = false;
    std::optional<TaskOutcome> outcome_;
};

// --- spending ----------------------------------------------------------------

class SpendController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    enum class State { idle, loading, granted, refused, error };

    explicit SpendController(std::shared_ptr<CreditService> service, QObject* parent = nullptr);

    State state() const { return state_; }
    QString stateName() const;
    std::optional<CreditRefusalReason> reason() const { return reason_; }
    std::exception_ptr error() const { return error_; }
    // The refusal's text in the current language; empty otherwise.
    QString message() const;

    // Completes normally whatever happens; read the state afterwards.
    QCoro::Task<void> spend(std::int64_t minutes, RuleTarget target);

signals:
    void changed();

private:
    void set(State state, std::optional<CreditRefusalReason> reason = std::nullopt, std::exception_ptr error = {});

    std::shared_ptr<CreditService> service_;
    State state_ = State::idle;
    std::optional<CreditRefusalReason> reason_;
    std::exception_ptr error_;
};

// The running credits of the applied document, earliest expiry first, with
// their remaining time; republished every second while one runs.
class CreditCountdownHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    CreditCountdownHolder(std::shared_ptr<AppliedDocumentHolder> applied, GamificationEnvironment environment = {},
                          QObject* parent = nullptr);

    const std::vector<CreditCountdown>& countdowns() const { return countdowns_; }
    int count() const { return static_cast<int>(countdowns_.size()); }
    bool ticking() const { return ticker_ != nullptr; }
    // How many lists were published so far.
    int publications() const { return publications_; }

signals:
    void changed();

private:
    void publish();
    void armTicker();

    std::shared_ptr<AppliedDocumentHolder> applied_;
    GamificationEnvironment env_;
    std::vector<CreditCountdown> countdowns_;
    std::shared_ptr<void> ticker_;
    int publications_ = 0;
};

// --- holders -----------------------------------------------------------------

// Local wall clock; replace it to move every holder of the economy at once.
extern const state::Provider<std::function<QDateTime()>> gamificationClockProvider;
// Clock, zone, timers and ids of the holders below.
extern const state::Provider<GamificationEnvironment> gamificationEnvironmentProvider;
extern const state::Provider<std::shared_ptr<GamificationDao>> gamificationDaoProvider;
// Which economy the device runs, recomputed when the role, the applied
// document or the kid pairing changes.
extern const state::Provider<std::shared_ptr<DerivedValue<EconomyMode>>> economyModeProvider;
extern const state::Provider<std::shared_ptr<FolegoBalanceHolder>> folegoBalanceProvider;
extern const state::Provider<std::shared_ptr<FolegoLedgerModel>> folegoLedgerProvider;
extern const state::Provider<std::shared_ptr<TasksTodayHolder>> tasksTodayProvider;
extern const state::Provider<std::shared_ptr<TasksHolder>> tasksProvider;
extern const state::Provider<std::shared_ptr<TaskController>> taskControllerProvider;
extern const state::Provider<std::shared_ptr<SpendController>> spendControllerProvider;
extern const state::Provider<std::shared_ptr<CreditCountdownHolder>> creditCountdownProvider;
extern const state::Provider<std::shared_ptr<FocusSessionController>> focusSessionProvider;

}  // namespace murvello
