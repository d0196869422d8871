/*
 * Turns database streams and services into state that screens can bind to. The stream-fed holders
 * subscribe on construction, keep the last rows and emit changed after each update; the balance,
 * today's tasks and the countdowns also schedule timers that lead back into their publish. The
 * controllers wrap service calls in coroutines that copy the service pointer before waiting, and
 * check a QPointer where they touch members afterwards. The providers at the end build these
 * objects and hand them their database, services and shared environment.
 */
#include "features/gamification/gamification_holders.h"

#include <QDebug>
#include <QPointer>
#include <QVariantMap>

#include "core/holders/app_holders.h"
#include "core/contracts/alert_contracts.h"
#include "core/kid/kid_holders.h"
#include "core/gamification/folego_engine.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

constexpr std::chrono::seconds kCountdownTick{1};
constexpr std::chrono::seconds kDayCheck{60};

// Asked for at each call instead of being kept, so a text built after a language switch uses the
// new catalogue.
const l10n::AppLocalizations& currentTexts() { return l10n::L10n::instance()->catalogue(); }

}  // namespace

// --- texts -------------------------------------------------------------------

const char* refusalMessageKey(CreditRefusalReason reason) {
    switch (reason) {
    case CreditRefusalReason::documentUnknown: return "gamificationRefusedDocumentUnknown";
    case CreditRefusalReason::invalidAmount: return "gamificationRefusedInvalidAmount";
    case CreditRefusalReason::clockRolledBack: return "gamificationRefusedClockRolledBack";
    case CreditRefusalReason::alreadyCredited: return "gamificationRefusedAlreadyCredited";
    case CreditRefusalReason::parentalMode: return "gamificationRefusedParentalMode";
    case CreditRefusalReason::focusSessionActive: return "gamificationRefusedFocusSessionActive";
    case CreditRefusalReason::insufficientBalance: return "gamificationRefusedInsufficientBalance";
    }
    // Reached only by a value outside the listed reasons. The switch has no default, which lets
    // compiler warnings point at a newly added reason.
    return "gamificationRefusedDocumentUnknown";
}

std::optional<const char*> taskOutcomeMessageKey(const TaskOutcome& outcome) {
    switch (outcome.kind) {
    case TaskOutcome::Kind::unavailable: return "gamificationTaskUnavailable";
    case TaskOutcome::Kind::notDueToday: return "gamificationTaskNotDueToday";
    case TaskOutcome::Kind::walletFull: return "gamificationTaskWalletFull";
    // These two show nothing, so completeAndExplain yields an empty text for them.
    case TaskOutcome::Kind::granted:
    case TaskOutcome::Kind::alreadyDone: return std::nullopt;
    }
    return std::nullopt;
}

QString ledgerTitle(const GameEvent& event, const l10n::AppLocalizations& texts) {
    const auto kind = tryParseGameEventKind(event.kind);
    if (kind == GameEventKind::questDone) {
        // The name comes from the event's own detail, not from the task list, so the row does not
        // depend on the task still being there. Without a readable name the general title is used.
        if (auto name = taskNameFromDetail(event.detailJson)) return texts.format("gamificationLedgerTask", {*name});
        return texts.text("gamificationLedgerTaskDone");
    }
    if (kind == GameEventKind::focusDone) return texts.text("gamificationLedgerFocus");
    // Everything else ends here, including a kind that could not be parsed: the empty optional
    // equals neither kind above.
    return texts.text("gamificationLedgerSpend");
}

QString ledgerAmountText(std::int64_t minutes) {
    if (minutes > 0) return QStringLiteral("+%1 min").arg(minutes);
    // The sign is written separately and the number made positive, so -10 becomes U+2212 followed
    // by "10 min" without a second, ASCII minus. Zero takes this branch as well.
    return QString(QChar(0x2212)) + QStringLiteral("%1 min").arg(minutes < 0 ? -minutes : 0);
}

// --- balance -----------------------------------------------------------------

FolegoBalanceHolder::FolegoBalanceHolder(AppDatabase& database, GamificationEnvironment environment,
                                         QObject* parent)
    : QObject(parent), env_(environment.completed()) {
    // The DAO lives only for this constructor; what keeps the updates coming is subscription_.
    // When reading fails, the last balance stays, and loading stays true if there was none yet.
    GamificationDao dao(database);
    subscription_ = dao.watchLots().listen(
        this,
        [this](const QList<FolegoLot>& rows) {
            lots_ = lotInputsOf(rows);
            publish();
        },
        [](std::exception_ptr) { qWarning() << "balance: reading the lots failed"; });
}

void FolegoBalanceHolder::publish() {
    // One reading of the clock serves both the balance and the search for the next expiry, so a
    // lot cannot count as live in one and expired in the other.
    const QDateTime now = env_.clock();
    balance_ = FolegoEngine::balanceOf(lots_, now);
    // publish is called by the lots stream as well as by the timer, so the pending timer is
    // dropped first and at most one waits. With no future expiry none is set, and the next change
    // of the lots starts it again.
    timer_.reset();
    // Used-up lots too: their expiry is harmless and keeps this simple.
    std::optional<QDateTime> next;
    for (const auto& lot : lots_) {
        // Keeps the earliest expiry strictly after now. With lots expiring at 12:00 and 15:00, a
        // run at 11:00 picks 12:00, and the run just after 12:00 passes over that lot and picks
        // 15:00.
        if (lot.expiresAt > now && (!next || lot.expiresAt < *next)) next = lot.expiresAt;
    }
    if (next) {
        // The extra second puts the recompute past the expiry, where the lot no longer counts as
        // upcoming. At 11:00 with an expiry at 12:00 the wait is 3600000 + 1000 ms.
        const auto wait = std::chrono::milliseconds(now.msecsTo(*next) + 1000);
        timer_ = env_.timers->schedule(wait, [this] { publish(); });
    }
    emit changed();
}

QString FolegoBalanceHolder::pillLabel() const { return QStringLiteral("%1 min").arg(total()); }

QString FolegoBalanceHolder::accessibleLabel() const {
    return currentTexts().format("gamificationBalanceSemantics", {QString::number(total())});
}

// --- ledger ------------------------------------------------------------------

FolegoLedgerModel::FolegoLedgerModel(AppDatabase& database, GamificationEnvironment environment, QObject* parent)
    : KeyedRows(parent), env_(environment.completed()) {
    GamificationDao dao(database);
    subscription_ = dao.watchEventsByKinds().listen(
        this,
        [this](const QList<GameEvent>& events) {
            // Rows are matched by event id through keyOf, so the ids must stay stable and unique
            // for the list to change row by row.
            replaceEntries(std::vector<GameEvent>(events.begin(), events.end()));
            emit changed();
        },
        [](std::exception_ptr) { qWarning() << "ledger: reading the events failed"; });
    // Titles and relative times are built in data() from the current catalogue, so a language
    // switch changes them without any new event; views have to be told to read the rows again.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] { refreshAll(); });
}

// Of the roles only this one depends on the clock, so the others need not be read again.
void FolegoLedgerModel::refreshTimes() { refreshAll({WhenRole}); }

QVariant FolegoLedgerModel::data(const QModelIndex& index, int role) const {
    // An index without an entry yields null and so an empty value, not an access outside the list.
    const GameEvent* found = entryAt(index);
    if (!found) return {};
    const GameEvent& event = *found;
    switch (role) {
    case TitleRole: return ledgerTitle(event, currentTexts());
    case AmountRole: return ledgerAmountText(event.folegoMinutes);
    case PositiveRole: return event.folegoMinutes > 0;
    case OccurredAtRole: return event.occurredAt;
    case IdRole: return event.id;
    case WhenRole: return ui::formatRelative(currentTexts(), event.occurredAt, env_.clock());
    default: return {};
    }
}

QHash<int, QByteArray> FolegoLedgerModel::roleNames() const {
    // QML delegates bind to these names as strings, so a renamed one breaks them at run time and
    // not at build time.
    return {{TitleRole, "title"}, {AmountRole, "amount"}, {PositiveRole, "positive"},
            {OccurredAtRole, "occurredAt"}, {IdRole, "eventId"}, {WhenRole, "when"}};
}

// --- tasks -------------------------------------------------------------------

QVariant TaskDaysModel::data(const QModelIndex& index, int role) const {
    const TaskDay* day = entryAt(index);
    if (!day) return {};
    switch (role) {
    case IdRole: return day->task.id;
    case NameRole: return day->task.name;
    // Icon and repeat go out as their wire names, so QML compares strings and needs no access to
    // the enums.
    case IconRole: return wireName(day->task.icon);
    case RepeatRole: return wireName(day->task.repeat);
    case RewardMinutesRole: return static_cast<int>(day->task.rewardMinutes);
    case DueRole: return day->due;
    case DoneRole: return day->done;
    case EarnedMinutesRole: return static_cast<int>(day->earnedMinutes);
    default: return {};
    }
}

QHash<int, QByteArray> TaskDaysModel::roleNames() const {
    return {{IdRole, "taskId"},   {NameRole, "name"},         {IconRole, "icon"},
            {RepeatRole, "repeat"}, {RewardMinutesRole, "rewardMinutes"}, {DueRole, "due"},
            {DoneRole, "done"},   {EarnedMinutesRole, "earnedMinutes"}};
}

// The model is a child of this holder and is deleted with it. The tasks property is CONSTANT, so
// the model must stay the same object for the holder's lifetime and only its rows may change. The
// database is merely pointed to and has to outlive the holder, because reload uses it again.
TasksTodayHolder::TasksTodayHolder(AppDatabase& database, GamificationEnvironment environment, QObject* parent)
    : QObject(parent), database_(&database), env_(environment.completed()), taskList_(new TaskDaysModel(this)) {
    watch();
    armDayCheck();
}

void TasksTodayHolder::watch() {
    GamificationDao dao(*database_);
    // Shared by both streams: a failure of either marks the holder failed, while today_ and the
    // rows stay as they were.
    auto onError = [this](std::exception_ptr) {
        failed_ = true;
        emit changed();
    };
    // Both halves are emptied so that publish waits for a fresh list from each stream. Otherwise
    // the first new list would be combined with the other stream's old one.
    tasks_.reset();
    completions_.reset();
    taskSubscription_ = dao.watchActiveTasks().listen(
        this,
        [this](const QList<PersonalTaskRow>& rows) {
            tasks_ = tasksFromRows(rows);
            publish();
        },
        onError);
    completionSubscription_ = dao.watchTaskCompletions().listen(
        this,
        [this](const QList<GameEvent>& events) {
            completions_ = events;
            publish();
        },
        onError);
}

void TasksTodayHolder::reload() {
    // Cleared before subscribing, so that a failure reported by the new subscriptions is not wiped
    // out afterwards.
    failed_ = false;
    watch();
    emit changed();
}

void TasksTodayHolder::publish() {
    // The streams may deliver in either order; nothing is built until both have. An empty list
    // counts as delivered, so a user without tasks still leaves the loading state.
    if (!tasks_ || !completions_) return;
    failed_ = false;
    // The day is stored and used for the build in one step, so armDayCheck compares with the day
    // the list on screen was made for. It is taken in env_.zone, which need not be the system's
    // zone.
    lastDay_ = localDayKey(env_.clock(), env_.zone);
    today_ = buildTasksToday(*completions_, lastDay_, *tasks_);
    taskList_->replace(today_->tasks);
    emit changed();
}

// Each check schedules the next one, whether or not the day changed. If one runs at 23:59:30 and
// the next at 00:00:30, the second sees a new key and rebuilds from the rows already held, without
// a database read. Comparing for inequality also catches a clock or zone that moves back a day.
void TasksTodayHolder::armDayCheck() {
    dayCheck_ = env_.timers->schedule(kDayCheck, [this] {
        if (today_ && localDayKey(env_.clock(), env_.zone) != lastDay_) publish();
        armDayCheck();
    });
}

TasksHolder::TasksHolder(AppDatabase& database, QObject* parent) : QObject(parent) {
    GamificationDao dao(database);
    subscription_ = dao.watchActiveTasks().listen(
        this,
        [this](const QList<PersonalTaskRow>& rows) {
            tasks_ = tasksFromRows(rows);
            failed_ = false;
            emit changed();
        },
        [this](std::exception_ptr) {
            // The last good list is kept next to the flag, so a screen can go on showing it; the
            // next list that arrives clears the flag.
            failed_ = true;
            emit changed();
        });
}

TaskController::TaskController(std::shared_ptr<GamificationService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

QCoro::Task<TaskOutcome> TaskController::complete(QString taskId) {
    QPointer<TaskController> self(this);
    loading_ = true;
    emit changed();
    // The copy keeps the service alive during the wait, even if this controller, and with it
    // service_, is destroyed.
    auto service = service_;
    auto awaited0 = service->completeTask(taskId);
    const TaskOutcome outcome = co_await awaited0;  // never fails
    // Only the members depend on the controller still existing; the caller gets the outcome either
    // way.
    if (self) {
        loading_ = false;
        outcome_ = outcome;
        emit changed();
    }
    co_return outcome;
}

QCoro::Task<TaskSaveResult> TaskController::create(TaskIcon icon, QString name, TaskRepeat repeat,
                                                   std::int64_t rewardMinutes) {
    // No member is touched after the wait, so the service copy is enough and no QPointer is
    // needed; the same holds for edit and remove. These three leave loading_ alone, and an error
    // from the service reaches the caller.
    auto service = service_;
    auto awaited1 = service->createTask(icon, name, repeat, rewardMinutes);
    co_return co_await awaited1;
}

QCoro::Task<TaskSaveResult> TaskController::edit(TaskIcon icon, QString taskId, QString name, TaskRepeat repeat,
                                                 std::int64_t rewardMinutes) {
    auto service = service_;
    auto awaited2 = service->updateTask(icon, taskId, name, repeat, rewardMinutes);
    co_return co_await awaited2;
}

QCoro::Task<void> TaskController::remove(QString taskId) {
    auto service = service_;
    auto awaited3 = service->deleteTask(taskId);
    co_await awaited3;
}

QCoro::Task<QString> TaskController::completeAndExplain(QString taskId) {
    auto completing = complete(taskId);
    const TaskOutcome outcome = co_await completing;
    // From here on only free functions are used, so the text can still be produced if the
    // controller went away while the task was being completed.
    const auto key = taskOutcomeMessageKey(outcome);
    co_return key ? currentTexts().text(*key) : QString();
}

// --- spending ----------------------------------------------------------------

SpendController::SpendController(std::shared_ptr<CreditService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

QString SpendController::stateName() const {
    switch (state_) {
    case State::idle: return QStringLiteral("idle");
    case State::loading: return QStringLiteral("loading");
    case State::granted: return QStringLiteral("granted");
    case State::refused: return QStringLiteral("refused");
    case State::error: return QStringLiteral("error");
    }
    return {};
}

QString SpendController::message() const {
    // Built at each read from the stored reason, so it follows the language in use at that moment.
    // A reason is present only in the refused state.
    return reason_ ? currentTexts().text(refusalMessageKey(*reason_)) : QString();
}

// The three fields are replaced together, so nothing of an earlier spend survives: after a
// refusal, the next set(State::loading) also empties the reason and with it the message.
void SpendController::set(State state, std::optional<CreditRefusalReason> reason, std::exception_ptr error) {
    state_ = state;
    reason_ = reason;
    error_ = std::move(error);
    emit changed();
}

QCoro::Task<void> SpendController::spend(std::int64_t minutes, RuleTarget target) {
    QPointer<SpendController> self(this);
    set(State::loading);
    auto service = service_;
    // The result is gathered in locals, because members may be touched only after the check of
    // self below.
    std::optional<CreditRefusalReason> refusal;
    std::exception_ptr failure;
    try {
        auto awaited5 = service->spend(minutes, target);
        co_await awaited5;
    } catch (const CreditRefused& refused) {
        // A refusal is an expected answer and is kept apart from real errors. Its handler must
        // stand before the catch-all, which would otherwise take it and report the error state.
        refusal = refused.reason();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (refusal) {
        set(State::refused, refusal);
    } else if (failure) {
        set(State::error, std::nullopt, failure);
    } else {
        set(State::granted);
    }
}

CreditCountdownHolder::CreditCountdownHolder(std::shared_ptr<AppliedDocumentHolder> applied,
                                             GamificationEnvironment environment, QObject* parent)
    : QObject(parent), applied_(std::move(applied)), env_(environment.completed()) {
    connect(applied_.get(), &AppliedDocumentHolder::changed, this, [this] { publish(); });
    // The signal only tells of later changes, so the document already applied has to be published
    // here once.
    publish();
}

void CreditCountdownHolder::publish() {
    // The same instant selects the active credits and measures their remaining time, so the two
    // agree within one published list.
    const QDateTime now = env_.clock();
    const auto& document = applied_->document();
    std::vector<CreditCountdown> list;
    for (const auto& credit : activeCreditsIn(document ? &*document : nullptr, now)) {
        list.push_back(CreditCountdown{credit, std::chrono::milliseconds(now.msecsTo(credit.expiresAt))});
    }
    countdowns_ = std::move(list);
    ++publications_;
    // A document change can publish in the middle of a second. The tick already waiting is then
    // left in place, since scheduling another would shift the rhythm; once no credit is left the
    // tick is dropped and the holder rests until the document changes.
    if (countdowns_.empty()) {
        ticker_.reset();
    } else if (!ticker_) {
        armTicker();
    }
    emit changed();
}

void CreditCountdownHolder::armTicker() {
    ticker_ = env_.timers->schedule(kCountdownTick, [this] {
        // The handle has to be cleared before publish, which schedules the next tick only when
        // none is held; without this the countdown would stop after one second. With 2500 ms left,
        // punctual ticks publish 1500 and then 500.
        ticker_.reset();
        publish();
    });
}

// --- holders -----------------------------------------------------------------

const state::Provider<std::function<QDateTime()>> gamificationClockProvider{
    QStringLiteral("gamificationClockProvider"),
    [](state::Scope&) -> std::function<QDateTime()> { return [] { return QDateTime::currentDateTime(); }; }};

const state::Provider<GamificationEnvironment> gamificationEnvironmentProvider{
    QStringLiteral("gamificationEnvironmentProvider"), [](state::Scope& scope) {
        GamificationEnvironment environment;
        // The clock is set before completed() is called, so the finished environment carries the
        // one from the provider.
        environment.clock = scope.read(gamificationClockProvider);
        return environment.completed();
    }};

const state::Provider<std::shared_ptr<GamificationDao>> gamificationDaoProvider{
    QStringLiteral("gamificationDaoProvider"),
    [](state::Scope& scope) { return std::make_shared<GamificationDao>(*scope.read(appDatabaseProvider)); }};

const state::Provider<std::shared_ptr<DerivedValue<EconomyMode>>> economyModeProvider{
    QStringLiteral("economyModeProvider"), [](state::Scope& scope) {
        auto settings = scope.read(settingsControllersProvider);
        auto applied = scope.read(appliedDocumentProvider);
        auto paired = scope.read(kidPairedProvider);
        // The lambda holds shared pointers to its three sources, so they live at least as long as
        // the derived value that reads them.
        auto mode = std::make_shared<DerivedValue<EconomyMode>>([settings, applied, paired] {
            return economyModeFor(settings->deviceRole(), applied->mode(), paired->value());
        });
        // Reading a source in the lambda does not make the value follow it. Each one needs its own
        // follow call, and a source added above without one would leave the mode stale when it
        // changes.
        mode->follow(settings.get(), &SettingsControllers::deviceRoleChanged);
        mode->follow(applied.get(), &AppliedDocumentHolder::changed);
        mode->follow(paired.get(), &DerivedValueSignals::changed);
        return mode;
    }};

const state::Provider<std::shared_ptr<FolegoBalanceHolder>> folegoBalanceProvider{
    QStringLiteral("folegoBalanceProvider"), [](state::Scope& scope) {
        return std::make_shared<FolegoBalanceHolder>(*scope.read(appDatabaseProvider),
                                                     scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<FolegoLedgerModel>> folegoLedgerProvider{
    QStringLiteral("folegoLedgerProvider"),
    [](state::Scope& scope) {
        return std::make_shared<FolegoLedgerModel>(*scope.read(appDatabaseProvider),
                                                   scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<TasksTodayHolder>> tasksTodayProvider{
    QStringLiteral("tasksTodayProvider"), [](state::Scope& scope) {
        return std::make_shared<TasksTodayHolder>(*scope.read(appDatabaseProvider),
                                                  scope.read(gamificationEnvironmentProvider));
    }};

const state::Provider<std::shared_ptr<TasksHolder>> tasksProvider{
    QStringLiteral("tasksProvider"),
    [](state::Scope& scope) { return std::make_shared<TasksHolder>(*scope.read(appDatabaseProvider)); }};

const state::Provider<std::shared_ptr<TaskController>> taskControllerProvider{
    QStringLiteral("taskControllerProvider"),
    [](state::Scope& scope) { return std::make_shared<TaskController>(scope.read(gamificationServiceProvider)); }};

const state::Provider<std::shared_ptr<SpendController>> spendControllerProvider{
    QStringLiteral("spendControllerProvider"),
    [](state::Scope& scope) { return std::make_shared<SpendController>(scope.read(creditServiceProvider)); }};

const state::Provider<std::shared_ptr<CreditCountdownHolder>> creditCountdownProvider{
    QStringLiteral("creditCountdownProvider"), [](state::Scope& scope) {
        return std::make_shared<CreditCountdownHolder>(scope.read(appliedDocumentProvider),
                                                       scope.read(gamificationEnvironmentProvider));
    }};

// The controller keeps a plain reference to the database but shares ownership of the service, so
// the database must outlive it.
const state::Provider<std::shared_ptr<FocusSessionController>> focusSessionProvider{
    QStringLiteral("focusSessionProvider"), [](state::Scope& scope) {
        return std::make_shared<FocusSessionController>(*scope.read(appDatabaseProvider),
                                                        scope.read(gamificationServiceProvider),
                                                        scope.read(gamificationEnvironmentProvider));
    }};

}  // namespace murvello
