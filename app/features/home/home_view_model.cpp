/*
 * Keeps one snapshot of the home's sources and derives the properties and the three row models
 * from it. A minute tick or a source's change leads to refresh, which reads the snapshot, works
 * out the activity, fills the rows and then emits changed. A change of language reuses the
 * snapshot and only words it again. A tap on a task looks it up in the same snapshot and passes a
 * pending one to the tasks port, whose answer goes out as a message.
 */
#include "features/home/home_view_model.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QVariantMap>

#include <chrono>

#include "core/holders/app_holders.h"
#include "core/rule_engine/schedule_evaluation.h"
#include "util/detached.h"
#include "features/gamification/gamification_holders.h"
#include "features/protection/protection_holders.h"
#include "features/tasks/tasks_port.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

using namespace std::chrono_literals;

}  // namespace

// An empty list means nothing to show for today; none means the hits or the ledger have not
// answered. A missing document does not hold the list back: the hits then show their stored
// target.
std::optional<std::vector<HomeActivityEntry>> homeActivity(const HomeInputs& inputs, const QDateTime& now,
                                                           const QTimeZone& zone) {
    if (!inputs.hits || !inputs.ledger) return std::nullopt;
    return homeActivityEntries(inputs.document, *inputs.hits, *inputs.ledger, now, zone);
}

bool homeShowsTasks(const HomeInputs& inputs) {
    if (inputs.economy != EconomyMode::personal || !inputs.today) return false;
    return inputs.today->dueCount() > 0;
}

bool homeShowsNow(const HomeInputs& inputs) { return !inputs.countdowns.empty(); }

// --- minute clock ---------------------------------------------------------------

HomeMinuteClock::HomeMinuteClock(GamificationEnvironment environment, QObject* parent)
    : QObject(parent), env_(environment.completed()) {
    last_ = env_.clock();
    arm();
}

QDateTime HomeMinuteClock::now() const { return last_ ? *last_ : env_.clock(); }

void HomeMinuteClock::arm() {
    // Each callback schedules the next, 60 s from when it ran and not on the full minute: a clock
    // started at 10:00:40 ticks at about 10:01:40. The new time is stored before ticked is
    // emitted, since the slots read now().
    timer_ = env_.timers->schedule(60s, [this] {
        last_ = env_.clock();
        arm();
        emit ticked();
    });
}

// --- view model -------------------------------------------------------------------

HomeViewModel::HomeViewModel(std::function<HomeInputs()> read, GamificationEnvironment environment,
                             TasksPort* tasks, QObject* parent)
    : QObject(parent),
      read_(std::move(read)),
      env_(environment.completed()),
      tasks_(tasks),
      clock_(new HomeMinuteClock(env_, this)),
      taskRows_(new ValueRowsModel({QStringLiteral("taskId"), QStringLiteral("name"), QStringLiteral("done"),
                                    QStringLiteral("reward")},
                                   QStringLiteral("taskId"), this)),
      nowRows_(new ValueRowsModel({QStringLiteral("ruleId"), QStringLiteral("target"), QStringLiteral("countdown"),
                                   QStringLiteral("semantics")},
                                  QStringLiteral("ruleId"), this)),
      activityRows_(new ValueRowsModel({QStringLiteral("time"), QStringLiteral("title"), QStringLiteral("subtitle"),
                                        QStringLiteral("tone")},
                                       this)) {
    connect(clock_, &HomeMinuteClock::ticked, this, &HomeViewModel::refresh);
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        fillRows();
        emit changed();
    });
    refresh();
}

namespace {

// The lambda holds shared pointers of its own, so the holders live at least as long as the view
// model's read_.
std::function<HomeInputs()> homeRead(const HomeViewModel::Parts& parts) {
    return [applied = parts.applied, hits = parts.hits, ledger = parts.ledger, countdowns = parts.countdowns,
            today = parts.today, economy = parts.economy] {
        HomeInputs inputs;
        inputs.document = applied->document();
        // While loading, hits stays none; an empty list would pass for a day without blocks.
        if (!hits->loading()) inputs.hits = hits->hits();
        inputs.ledger = ledger->entries();
        inputs.countdowns = countdowns->countdowns();
        inputs.today = today->today();
        inputs.economy = economy->value();
        return inputs;
    };
}

}  // namespace

// The delegated constructor has already run one refresh when these connections are made, so the
// six holders in parts must be non-null from the start.
HomeViewModel::HomeViewModel(const Parts& parts, TasksPort* tasks, QObject* parent)
    : HomeViewModel(homeRead(parts), parts.environment, tasks, parent) {
    const auto refresh = [this] { this->refresh(); };
    connect(parts.applied.get(), &AppliedDocumentHolder::changed, this, refresh);
    connect(parts.hits.get(), &RecentBlockHitsController::changed, this, refresh);
    // The ledger is watched through the item model's signals as well as its own. If one change
    // fires several of them, refresh just reads everything anew each time.
    connect(parts.ledger.get(), &FolegoLedgerModel::changed, this, refresh);
    connect(parts.ledger.get(), &QAbstractItemModel::rowsInserted, this, refresh);
    connect(parts.ledger.get(), &QAbstractItemModel::rowsRemoved, this, refresh);
    connect(parts.ledger.get(), &QAbstractItemModel::dataChanged, this, refresh);
    connect(parts.ledger.get(), &QAbstractItemModel::modelReset, this, refresh);
    connect(parts.countdowns.get(), &CreditCountdownHolder::changed, this, refresh);
    connect(parts.today.get(), &TasksTodayHolder::changed, this, refresh);
    // The signal sits on a non-template base, since Qt's meta-object system does not support
    // signals in class templates.
    connect(parts.economy.get(), &DerivedValueSignals::changed, this, refresh);
}

void HomeViewModel::refresh() {
    inputs_ = read_();
    activity_ = homeActivity(inputs_, now(), env_.zone);
    fillRows();
    emit changed();
}

void HomeViewModel::fillRows() {
    taskRows_->replace(taskValues());
    nowRows_->replace(nowValues());
    activityRows_->replace(activityValues());
}

QString HomeViewModel::modesLine() const {
    if (!inputs_.document) return {};
    // One time serves both the choice of modes and their wording. It is the last tick's time, so a
    // mode that ends at 10:00:10 may stay in the line until the tick after it.
    const QDateTime at = now();
    return homeModesLine(texts(), activeModesAt(*inputs_.document, at), at);
}

QString HomeViewModel::tasksCount() const {
    if (!inputs_.today) return {};
    return texts().format("homeTasksCount",
                          {QString::number(inputs_.today->doneCount()), QString::number(inputs_.today->dueCount())});
}

QVariantList HomeViewModel::taskValues() const {
    QVariantList rows;
    if (!inputs_.today) return rows;
    for (const TaskDay& day : homeTaskRows(inputs_.today->tasks)) {
        rows.push_back(QVariantMap{
            {QStringLiteral("taskId"), day.task.id},
            {QStringLiteral("name"), day.task.name},
            {QStringLiteral("done"), day.done},
            {QStringLiteral("reward"), texts().format("homeReward", {QString::number(day.task.rewardMinutes)})},
        });
    }
    return rows;
}

QVariantList HomeViewModel::nowValues() const {
    QVariantList rows;
    for (const CreditCountdown& countdown : inputs_.countdowns) {
        const QString target = presentation::targetLabel(texts(), countdown.credit.target).value_or(QString());
        const QString remaining =
            ui::formatCountdown(std::chrono::duration_cast<std::chrono::microseconds>(countdown.remaining));
        rows.push_back(QVariantMap{
            {QStringLiteral("ruleId"), countdown.credit.ruleId},
            {QStringLiteral("target"), target},
            {QStringLiteral("countdown"), remaining},
            {QStringLiteral("semantics"), texts().format("homeCreditLabel", {target, remaining})},
        });
    }
    return rows;
}

QVariantList HomeViewModel::activityValues() const {
    QVariantList rows;
    if (!activity_) return rows;
    for (const HomeActivityEntry& entry : *activity_) {
        // Same zone as in homeActivity, so the clock time shown belongs to the day the entry was
        // chosen for.
        const HomeActivityRow row = homeActivityRow(texts(), entry, env_.zone);
        rows.push_back(QVariantMap{
            {QStringLiteral("time"), row.time},
            {QStringLiteral("title"), row.title},
            {QStringLiteral("subtitle"), row.subtitle},
            {QStringLiteral("tone"), row.tone},
        });
    }
    return rows;
}

void HomeViewModel::tapTask(const QString& taskId) { detached(tapTaskAsync(taskId), "home"); }

// taskId is taken by value because the coroutine's frame must own it across the co_await. An id
// that is not in the snapshot ends the loop with no message.
QCoro::Task<void> HomeViewModel::tapTaskAsync(QString taskId) {
    if (!inputs_.today) co_return;
    for (const TaskDay& day : inputs_.today->tasks) {
        if (day.task.id != taskId) continue;
        if (day.done) {
            emit message(texts().format("homeTaskDoneTapped", {QString::number(day.earnedMinutes)}));
            co_return;
        }
        if (!tasks_) co_return;
        // The view model may be destroyed while the port works, so after the co_await it is
        // reached only through self.
        const QPointer<HomeViewModel> self(this);
        const QString text = co_await tasks_->completeAndExplain(taskId);
        if (self && !text.isEmpty()) emit self->message(text);
        // Leaving here also matters for the loop: a refresh during the wait replaces inputs_,
        // after which day and the loop's iterators can no longer be relied on.
        co_return;
    }
}

}  // namespace murvello
